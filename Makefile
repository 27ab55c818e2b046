# The two commands: `make run` and `make test`. Everything else is a step of theirs.
BUILD ?= build
# The developers' builds treat warnings as errors; a package or image build leaves it off.
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DVANTREL_WERROR=ON

.PHONY: run test build server deps db-start db-stop asan tsan fuzz package image image-test

run: server
	scripts/run.sh

# As root in a network namespace of its own, so that whatever `make run` left running on ports
# 8080 and 5400 is no matter; as another user it stops when either is taken (scripts/test.sh).
test: build
	scripts/test.sh $(BUILD)

# The server alone, and what it links.
server: deps
	$(CONFIGURE)
	cmake --build $(BUILD) --target vantrel-server

# Everything: the server, every test and every benchmark.
build: deps
	$(CONFIGURE)
	cmake --build $(BUILD)

deps:
	scripts/deps.sh build

db-start:
	scripts/dev-db.sh start

db-stop:
	scripts/dev-db.sh stop

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan).
asan: deps
	scripts/sanitize.sh asan

# The threaded tests under ThreadSanitizer (build-tsan).
tsan: deps
	scripts/sanitize.sh tsan

# Each fuzz target for FUZZ_SECONDS (60 s by default) with clang and libFuzzer (build-fuzz).
FUZZ_SECONDS ?= 60
fuzz:
	scripts/deps.sh fuzz
	scripts/fuzz.sh $(FUZZ_SECONDS)

# The Debian packages vantrel-server and vantrel-server-dbgsym, in PACKAGE_BUILD: the server
# alone (and what it links) in RelWithDebInfo, whose debug information fills the -dbgsym, with
# Debian's hardening, as a package build has it: warnings are not errors there.
PACKAGE_BUILD ?= build-package
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_HARDENING=ON
	cmake --build $(PACKAGE_BUILD) --target vantrel-server
	cd $(PACKAGE_BUILD) && cpack -G DEB

# The server's OCI image, tagged vantrel-server:<version>, :<commit> and :latest, built from
# scratch with buildah from a Release build of the server of its own (IMAGE_BUILD), as a
# package build has it: warnings are not errors there.
IMAGE_BUILD ?= build-image
image: deps
	scripts/deps.sh image
	cmake -S . -B $(IMAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_HARDENING=ON
	cmake --build $(IMAGE_BUILD) --target vantrel-server
	packaging/image/build.sh $(IMAGE_BUILD)

# The image run as a container in a network namespace against a throwaway PostgreSQL.
image-test: image
	packaging/image/image_test.sh $(IMAGE_BUILD)

# The Kubernetes deployment's topology in network namespaces, with its figures (root).
.PHONY: topology
topology: build
	deploy/topology/topology_test.sh $(BUILD)/cmd/app/vantrel-server \
	  $(BUILD)/reliability/reliability_pod_creator $(BUILD)/reliability/reliability_creation_client
