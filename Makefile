# The two commands: `make run` and `make test`. Everything else is a step of theirs.
BUILD ?= build
# The developers' builds treat warnings as errors; a package or image build leaves it off.
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DVANTREL_WERROR=ON

.PHONY: run test build server deps db-start db-stop asan tsan fuzz image image-test

run: server
	scripts/run.sh

test: build
	cd $(BUILD) && ctest --output-on-failure -j $$(nproc)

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

# The server's OCI image, vantrel-server:<version>, built from scratch with buildah from a
# Release build of the server of its own (IMAGE_BUILD), as a package build has it: warnings are
# not errors there.
IMAGE_BUILD ?= build-image
image: deps
	scripts/deps.sh image
	cmake -S . -B $(IMAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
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
