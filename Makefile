# The everyday commands. Each target that needs packages runs `setup` first,
# so `make test` and `make demo` work alone on a fresh Debian machine.
.PHONY: all build setup configure ui test test-cpp test-ui demo run bench format clean windows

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

run: build
	./build/pixelnook

bench: setup
	@$(MAKE) --no-print-directory build
	@bash bench/run.sh

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build build-asan build-windows ui/dist
