# The everyday commands. Each target that needs packages runs `setup` first,
# so `make test` and `make demo` work alone on a fresh Debian machine.
.PHONY: all build setup configure ui test test-cpp test-ui demo run bench release test-packages format clean windows

all: build

setup:
	@bash setup/setup.sh

configure:
	@[ -f build/build.ninja ] || cmake --preset default

ui:
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

build: ui configure
	cmake --build --preset default

# The back end and pnctl.exe for 64-bit Windows (mingw-w64 cross build).
windows:
	@[ -f build-windows/build.ninja ] || cmake --preset windows
	cmake --build --preset windows

test: setup
	@$(MAKE) --no-print-directory build
	@$(MAKE) --no-print-directory windows
	@bash tests/run_all.sh

demo: setup
	@$(MAKE) --no-print-directory build
	@bash scripts/demo.sh

# The portable archive (signed), the release feed and the Debian packages, in
# build/release/ (scripts/release.sh says which settings it reads).
release: setup
	@bash scripts/release.sh

# Builds the release, installs and removes its Debian packages on this
# machine (root, apt): not part of `make test`, as it changes the system.
test-packages: setup
	@bash tests/packages/run.sh

run: build
	./build/pixelnook

bench: setup
	@$(MAKE) --no-print-directory build
	@bash bench/run.sh

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build build-asan build-windows ui/dist
