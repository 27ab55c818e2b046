# The two commands: `make run` and `make test`. Everything else is a step of theirs.
BUILD ?= build

.PHONY: run test build deps db-start db-stop asan tsan fuzz

run: build
	scripts/run.sh

test: build
	cd $(BUILD) && ctest --output-on-failure -j $$(nproc)

build: deps
	cmake -S . -B $(BUILD) -G Ninja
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

# Each fuzz target for 60 s with clang and libFuzzer (build-fuzz).
fuzz:
	scripts/deps.sh fuzz
	scripts/fuzz.sh 60

# The Kubernetes deployment's topology in network namespaces, with its figures (root).
.PHONY: topology
topology: build
	deploy/topology/topology_test.sh $(BUILD)/cmd/app/vantrel-server \
	  $(BUILD)/reliability/reliability_pod_creator $(BUILD)/reliability/reliability_creation_client
