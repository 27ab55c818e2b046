#!/usr/bin/env bash
# Builds the kustomization and checks what a cluster would be given: the selectors match the
# pods, PgBouncer's ConfigMap is the repository's file, the password comes only from the
# Secret (none in the output), every container is confined and has requests and limits, the
# server's probes and password file are where the server expects them, PgBouncer's probes run
# inside its container (it listens on the loopback only), the server's pause and the grace
# period cover its drain, every container has an image pull policy, and the version label is
# the server image's tag and in no selector. The build is kubectl's kustomize where kubectl is
# installed; elsewhere the resources are read as the kustomization lists them, with its labels,
# images and generated ConfigMaps applied. Skipped (77) without python3-yaml.
#   manifests_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

python3 -c 'import yaml' 2>/dev/null || { echo "manifests test skipped: no python3-yaml"; exit 77; }
built=$(mktemp)
trap 'rm -f "$built"' EXIT
if command -v kubectl >/dev/null; then
  build="kubectl kustomize"
  kubectl kustomize "$here" >"$built"
else
  build="the kustomization's resources read directly (no kubectl)"
fi

python3 -c '
import re, sys, yaml

here, built = sys.argv[1], sys.argv[2]

def read_kustomization():
    """The resources as the kustomization lists them, with its labels and ConfigMaps."""
    with open(here + "/kustomization.yaml") as f:
        k = yaml.safe_load(f)
    docs = []
    for resource in k["resources"]:
        with open(here + "/" + resource) as f:
            docs += [d for d in yaml.safe_load_all(f) if d]
    for generator in k.get("configMapGenerator", []):
        data = {}
        for path in generator["files"]:
            with open(here + "/" + path) as f:
                data[path.rsplit("/", 1)[-1]] = f.read()
        docs.append({"kind": "ConfigMap", "metadata": {"name": generator["name"]}, "data": data})
    for group in k.get("labels", []):
        for d in docs:
            d["metadata"].setdefault("labels", {}).update(group["pairs"])
            spec = d.get("spec", {})
            if d["kind"] == "Deployment" and (group.get("includeSelectors") or
                                              group.get("includeTemplates")):
                spec["template"].setdefault("metadata", {}).setdefault("labels", {}).update(
                    group["pairs"])
            if not group.get("includeSelectors"):
                continue
            if d["kind"] == "Deployment":
                spec.setdefault("selector", {}).setdefault("matchLabels", {}).update(group["pairs"])
            elif d["kind"] == "Service":
                spec.setdefault("selector", {}).update(group["pairs"])
            elif "selector" in spec:
                spec["selector"].setdefault("matchLabels", {}).update(group["pairs"])
    images = {i["name"]: i for i in k.get("images", [])}
    for d in docs:
        if d["kind"] != "Deployment":
            continue
        pod_spec = d["spec"]["template"]["spec"]
        for c in pod_spec.get("initContainers", []) + pod_spec["containers"]:
            if c["image"] in images:
                image = images[c["image"]]
                c["image"] = image.get("newName", c["image"]) + ":" + image["newTag"]
    return docs

with open(built) as f:
    docs = [d for d in yaml.safe_load_all(f) if d] or read_kustomization()
by_kind = {}
for d in docs:
    by_kind.setdefault(d["kind"], []).append(d)
failures = []

def check(ok, what):
    if not ok:
        failures.append(what)

check(sorted(by_kind) == ["ConfigMap", "Deployment", "PodDisruptionBudget", "Service"],
      "the kinds built: %s" % sorted(by_kind))
deployment = by_kind["Deployment"][0]
pod = deployment["spec"]["template"]
labels = pod["metadata"]["labels"]
selects = lambda selector: bool(selector) and all(labels.get(k) == v for k, v in selector.items())
check(selects(deployment["spec"]["selector"]["matchLabels"]), "the Deployment selects its pods")
check(selects(by_kind["Service"][0]["spec"].get("selector")), "the Service selects the pods")
check(selects(by_kind["PodDisruptionBudget"][0]["spec"].get("selector", {}).get("matchLabels")),
      "the PodDisruptionBudget selects the pods")

config_maps = {c["metadata"]["name"]: c for c in by_kind["ConfigMap"]}
spec = pod["spec"]
volumes = {v["name"]: v for v in spec["volumes"]}
for volume in volumes.values():
    if "configMap" in volume:
        check(volume["configMap"]["name"] in config_maps, "volume %s: its ConfigMap" % volume["name"])
    if "secret" in volume:
        check(volume["secret"]["secretName"] == "vantrel-db-password",
              "volume %s: the password Secret" % volume["name"])
pgbouncer_config = next(iter(config_maps.values()))["data"]
for name in ("pgbouncer.ini", "write-auth-file.sh"):
    with open(here + "/pgbouncer/" + name) as f:
        check(pgbouncer_config.get(name) == f.read(), "the ConfigMap holds pgbouncer/" + name)
ini = dict(line.split(" = ", 1) for line in pgbouncer_config["pgbouncer.ini"].splitlines()
           if " = " in line and not line.startswith(";"))
check(ini.get("pool_mode") == "session", "PgBouncer pools in session mode")
check(ini.get("listen_port") == "5400", "PgBouncer listens on port 5400")

check(spec["securityContext"].get("runAsNonRoot") is True, "the pod runs as non-root")
containers = {c["name"]: c for c in spec.get("initContainers", []) + spec["containers"]}
for name, c in containers.items():
    sc = c.get("securityContext", {})
    check(sc.get("readOnlyRootFilesystem") is True, name + ": read-only root filesystem")
    check(sc.get("allowPrivilegeEscalation") is False, name + ": no privilege escalation")
    check(sc.get("capabilities", {}).get("drop") == ["ALL"], name + ": no capabilities")
    for kind in ("requests", "limits"):
        check({"cpu", "memory"} <= set(c.get("resources", {}).get(kind, {})), name + ": " + kind)
    check(all("value" not in e or "PASSWORD" not in e["name"] or e["name"].endswith("_FILE")
              for e in c.get("env", [])), name + ": no password in the environment")

def mounted_at(container, path):
    """The volume mounted over `path` in `container`, or None."""
    for m in container.get("volumeMounts", []):
        if path.startswith(m["mountPath"].rstrip("/") + "/"):
            return volumes[m["name"]]
    return None

server = containers["server"]
env = {e["name"]: e.get("value") for e in server.get("env", [])}
password_volume = mounted_at(server, env.get("VANTREL_DB_PASSWORD_FILE", ""))
check(password_volume is not None and "secret" in password_volume,
      "server: VANTREL_DB_PASSWORD_FILE is in the mounted Secret")
ports = {p.get("name"): p["containerPort"] for p in server["ports"]}
for probe in ("readinessProbe", "livenessProbe"):
    get = server.get(probe, {}).get("httpGet", {})
    check(get.get("path") == "/api/users" and ports.get(get.get("port"), get.get("port")) == 8080,
          "server: %s on GET /api/users port 8080" % probe)
auth_volume = mounted_at(containers["pgbouncer"], ini.get("auth_file", ""))
check(auth_volume is not None and auth_volume.get("emptyDir", {}).get("medium") == "Memory",
      "pgbouncer: its auth file is in memory-backed storage")

# PgBouncer serves the pod alone; the kubelet dials the pod address, where it does not listen.
check(ini.get("listen_addr") in ("localhost", "127.0.0.1", "::1"),
      "PgBouncer listens on the loopback only")
for probe in ("startupProbe", "livenessProbe", "readinessProbe"):
    dials = {"tcpSocket", "httpGet", "grpc"} & set(containers["pgbouncer"].get(probe, {}))
    check(not dials, "pgbouncer: %s runs inside the container, not %s" % (probe, sorted(dials)))

# A rollout: the server pauses while the pod leaves the endpoints, then drains within the
# grace period, which must cover the pause and a request begun just before SIGTERM (its read
# and write time-outs).
strategy = deployment["spec"].get("strategy", {})
check(strategy.get("type") == "RollingUpdate" and
      {"maxSurge", "maxUnavailable"} <= set(strategy.get("rollingUpdate", {})),
      "the rollout strategy is explicit (the README counts its surge)")
with open(here + "/../../cmd/app/main.cpp") as f:
    main_cpp = f.read()
timeouts = [int(re.search(r"k%sTimeout = std::chrono::seconds\((\d+)\)" % kind, main_cpp).group(1))
            for kind in ("Read", "Write")]
pause = server.get("lifecycle", {}).get("preStop", {}).get("sleep", {}).get("seconds", 0)
check(pause > 0, "server: its preStop is the sleep of the kubelet (the image has no shell)")
check(spec.get("terminationGracePeriodSeconds", 30) >= pause + sum(timeouts),
      "the grace period covers the pause of the server (%d s) and its drain (%d s)" %
      (pause, sum(timeouts)))

# The version: on the Deployment and its pods, the tag of the server image, in no selector.
for name, c in containers.items():
    check(c.get("imagePullPolicy") in ("IfNotPresent", "Always"), name + ": an image pull policy")
version = deployment["metadata"].get("labels", {}).get("app.kubernetes.io/version")
check(version is not None and labels.get("app.kubernetes.io/version") == version,
      "the Deployment and its pods carry app.kubernetes.io/version")
check(server["image"].rsplit(":", 1)[-1] == version,
      "the version label %s is the tag of the server image (%s)" % (version, server["image"]))
for d in docs:
    selectors = [d.get("spec", {}).get("selector", {})]
    selectors.append(selectors[0].get("matchLabels", {}))
    check(not any("app.kubernetes.io/version" in s for s in selectors),
          "%s: no selector holds the version" % d["kind"])

for failure in failures:
    print("manifests: not so:", failure)
sys.exit(1 if failures else 0)
' "$here" "$built"
echo "manifests: built with $build; every check holds"
