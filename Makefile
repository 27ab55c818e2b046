# The two commands: `make run` and `make test`. Everything else is a step of theirs.
BUILD ?= build

.PHONY: run test build deps db-start db-stop bench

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
