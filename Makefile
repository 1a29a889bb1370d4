# Set-up, build and test in one place: a fresh Debian machine needs only `make run` or `make test`.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc)
SAMPLE     ?= samples/sample-pass.kss

# Debian packages that building the programs, their man pages and completion needs (make deb).
BUILD_PACKAGES = cmake g++ make qt6-base-dev qt6-charts-dev qt6-serialport-dev qt6-svg-dev libqt6opengl6-dev libgl-dev \
                 libsqlite3-dev libssl-dev libpq-dev pkg-config libcurl4-openssl-dev help2man
# Configuring $(BUILD), which has the tests in it, needs GoogleTest too (make run, make install).
RUN_PACKAGES = $(BUILD_PACKAGES) libgtest-dev libgmock-dev
# The tests, the sanitizer and fuzz trees and the benchmarks need the rest (make test).
PACKAGES = $(RUN_PACKAGES) libbenchmark-dev fonts-liberation2 xvfb xauth clang libclang-rt-14-dev clang-format \
           openbox sqlite3 postgresql direwolf desktop-file-utils appstream shared-mime-info
# Only for make deb and deb-test.
DEB_PACKAGES = dpkg-dev lintian

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps deps-run deps-build configure configure-run build run test check test-unit test-sanitize bench fuzz format clean \
        fuzz-build test-fuzz-short fuzz-seeds bench-scaling bench-archive bench-live bench-window screenshot-live screenshot-history interop-test \
        install uninstall deb deb-test

all: build

# Installs the Debian packages of $(1) that are missing.
define install-missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:$$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install-missing,$(PACKAGES))

deps-run:
	$(call install-missing,$(RUN_PACKAGES))

deps-build:
	$(call install-missing,$(BUILD_PACKAGES))

configure: deps configure-run

configure-run: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Builds only the program it opens: the window where there is a display, else korvan-decode.
run: configure-run
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  cmake --build $(BUILD) -j$(JOBS) --target korvan-telemetry && $(BUILD)/ui/korvan-telemetry $(SAMPLE); \
	else \
	  echo "No display found (the window needs one): decoding $(SAMPLE) on the command line."; \
	  cmake --build $(BUILD) -j$(JOBS) --target korvan-decode && $(BUILD)/cli/korvan-decode $(SAMPLE); \
	fi

# A developer's loop: the build brought up to date and the fast tests only (no interop chain, no
# install, no sanitizer tree, no fuzzing). make test stays the whole gate.
check:
	@[ -f $(BUILD)/CMakeCache.txt ] || $(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS) -LE 'interop|slow'

test-unit: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# The core (no window) under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKORVAN_SANITIZE=ON -DKORVAN_WITH_UI=OFF
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$(JOBS)

# Whole decode passes over fuzzed bytes (clang, libFuzzer, ASan + UBSan) for FUZZ_SECONDS; new
# inputs gather in $(FUZZ_BUILD)/corpus, a broken invariant leaves its input in $(FUZZ_BUILD)/artifacts.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKORVAN_FUZZ=ON -DKORVAN_WITH_UI=OFF -DKORVAN_WITH_TESTS=OFF -DKORVAN_WITH_PACKAGING=OFF
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target korvan_fuzz

fuzz: fuzz-build
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/artifacts
	$(FUZZ_BUILD)/fuzz/korvan_fuzz -dict=fuzz/korvan.dict -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/artifacts/ $(FUZZ_BUILD)/corpus fuzz/seeds

# make test's short run: libFuzzer's progress lines go to a log; its end is shown on failure.
test-fuzz-short: fuzz-build
	@if $(MAKE) --no-print-directory fuzz FUZZ_SECONDS=20 > $(FUZZ_BUILD)/fuzz-short.log 2>&1; then \
	  grep -E '^Done [0-9]+ runs' $(FUZZ_BUILD)/fuzz-short.log; \
	else \
	  tail -n 60 $(FUZZ_BUILD)/fuzz-short.log; exit 1; \
	fi

# Rewrites fuzz/seeds and fuzz/korvan.dict from our encoder (commit the result).
fuzz-seeds: build
	$(BUILD)/fuzz/korvan_fuzz_seeds fuzz/seeds fuzz/korvan.dict

# Peak memory and time of korvan-decode on generated logs of 1, 10 and 100 MiB.
# Benchmarks build in $(BENCH_BUILD): the main build's cache never gets KORVAN_WITH_BENCH.
bench-scaling: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVAN_WITH_TESTS=OFF -DKORVAN_WITH_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target korvan-decode korvan-make-sample korvan-record-size
	bash bench/scaling/run.sh $(BENCH_BUILD)

test: test-unit test-sanitize test-fuzz-short

# Our generated 1200 and 9600 bd audio through direwolf (a soundcard TNC) into korvan-decode --kiss-tcp:
# the live CSV must equal a file pass over the same frames. Also part of test-unit.
interop-test: build
	cd $(BUILD) && ctest -L interop --output-on-failure -j$(JOBS)

# Decoder throughput against the floor of reading the log, the archive's import and export
# against theirs (large logs are generated in a temp folder), and the rows a network of
# stations leaves against the frames it heard.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVAN_WITH_TESTS=OFF -DKORVAN_WITH_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target korvan-bench-decode korvan-bench-archive korvan-bench-network korvan-decode
	$(BENCH_BUILD)/bench/korvan-bench-decode
	$(BENCH_BUILD)/bench/korvan-bench-archive
	$(BENCH_BUILD)/bench/korvan-bench-network

# The shared archive on a PostgreSQL server it starts: stations' overlapping logs imported by
# four importers at once, against COPY into a plain table, and the example queries at that size.
BENCH_PG_FRAMES ?= 100000
bench-archive: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVAN_WITH_TESTS=OFF -DKORVAN_WITH_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target korvan-bench-archive korvan-bench-archive-pg korvan-decode
	$(BENCH_BUILD)/bench/korvan-bench-archive
	$(BENCH_BUILD)/bench/korvan-bench-archive-pg --frames $(BENCH_PG_FRAMES)

# The window's File > Open pass against korvan-decode on the generator's ordinary mix and on a
# bulletin-rich one (a bulletin in ten frames) at 100 000 and 1 000 000 telemetry frames, with
# the ratios and the chart's PlotChannel time; then the history window on a 1 000 000-frame
# archive (open, zoom, pan, a second channel, memory).
bench-window: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVAN_WITH_TESTS=OFF -DKORVAN_WITH_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target window_bench history_bench korvan-decode
	$(BENCH_BUILD)/bench/ui/window_bench --frames=100000
	$(BENCH_BUILD)/bench/ui/window_bench --frames=100000 --bulletin-every=5
	$(BENCH_BUILD)/bench/ui/window_bench --frames=1000000
	$(BENCH_BUILD)/bench/ui/window_bench --frames=1000000 --bulletin-every=5
	$(BENCH_BUILD)/bench/ui/history_bench --frames=1000000

# Live reception in the window (a generated log pushed through 127.0.0.1) against File > Open
# over the recording, with the event loop's longest pauses while each runs.
bench-live: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVAN_WITH_TESTS=OFF -DKORVAN_WITH_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target live_bench
	$(BENCH_BUILD)/bench/ui/live_bench

# docs/screenshot-live.png: the window connected to the server inside live_demo, under Xvfb with
# a window manager, so the title bar with the connection state is in the picture.
screenshot-live: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVAN_WITH_TESTS=OFF -DKORVAN_WITH_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target live_demo
	xvfb-run -a -s "-screen 0 1000x960x24" sh -c \
	  'openbox >/dev/null 2>&1 & sleep 1; $(BENCH_BUILD)/bench/ui/live_demo --screenshot docs/screenshot-live.png'

# docs/screenshot-history.png: the history window on three weeks of generated passes (30
# telemetry frames every 100 minutes), imported into a fresh archive.
screenshot-history: build
	rm -rf $(BUILD)/screenshot-history && mkdir -p $(BUILD)/screenshot-history
	$(BUILD)/tools/korvan-make-sample --telemetry 9000 --passes 30 5400 $(BUILD)/screenshot-history/passes.kss
	$(BUILD)/cli/korvan-decode --archive $(BUILD)/screenshot-history/history.db --station ZX1GND $(BUILD)/screenshot-history/passes.kss
	xvfb-run -a -s "-screen 0 1280x900x24" $(BUILD)/ui/korvan-telemetry --history $(BUILD)/screenshot-history/history.db \
	  --channels 22,23,48 --screenshot docs/screenshot-history.png

# make install [PREFIX=/usr/local] [DESTDIR=…]: the programs, man pages, completion, menu entry,
# icon and file types; without DESTDIR the MIME and desktop databases are updated too. make
# uninstall removes exactly what the last install wrote, and the folders it made.
PREFIX ?= /usr/local
install: configure-run
	cmake --build $(BUILD) -j$(JOBS) --target korvan-decode korvan-telemetry korvan-make-sample korvan_package_files
	bash packaging/install_tree.sh install $(BUILD) $(PREFIX) "$(DESTDIR)"

uninstall:
	bash packaging/install_tree.sh uninstall $(BUILD) $(PREFIX) "$(DESTDIR)"

# make deb: a Debian package of the programs (release build, dependencies computed by dpkg-shlibdeps).
DEB_BUILD ?= build-deb
# Built with Debian's hardening flags (fortify, stack protector, relro, bindnow).
deb: deps-build
	$(call install-missing,$(DEB_PACKAGES))
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVAN_WITH_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
	  "-DCMAKE_CXX_FLAGS=$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$(dpkg-buildflags --get LDFLAGS)" -DCMAKE_STRIP=$(CURDIR)/packaging/deb_strip.sh
	cmake --build $(DEB_BUILD) -j$(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/*.deb

# Builds the package, checks it with lintian, installs it with apt, runs it, removes it.
deb-test: deb
	bash tests/packaging/deb_test.sh $(DEB_BUILD) $(CURDIR)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(DEB_BUILD)
