# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
DEBIAN_PACKAGES = cmake ninja-build g++ libgtest-dev python3-dev python3-dbg valgrind \
                  g++-mingw-w64-x86-64 wine wine64
SYSTEM_PYTHON = /usr/bin/python3
SYSTEM_TAG := $(shell $(SYSTEM_PYTHON) -c 'import sys; print("py%d%d-system" % sys.version_info[:2])' 2>/dev/null)
# The system interpreter's own test suite (CPython's test_pdb, run against the console debugger).
SYSTEM_TESTSUITE := $(shell $(SYSTEM_PYTHON) -c 'import sys; print("libpython%d.%d-testsuite" % sys.version_info[:2])' 2>/dev/null)
DEBIAN_PACKAGES += $(SYSTEM_TESTSUITE)

.PHONY: all deps npm-deps build test demo bench clean

all: build

deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" != 0 ]; then echo "run as root to install:$$missing"; exit 1; fi; \
	  apt-get update -o DPkg::Lock::Timeout=120 -qq || true; \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=120 \
	    --no-install-recommends $$missing; \
	fi

# The DAP tests' client, exactly as the committed lock file pins it.
npm-deps: node_modules/.package-lock.json

node_modules/.package-lock.json: package.json package-lock.json
	@command -v npm >/dev/null || { \
	  if [ "$$(id -u)" != 0 ]; then echo "run as root to install: nodejs npm"; exit 1; fi; \
	  apt-get update -o DPkg::Lock::Timeout=120 -qq || true; \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=120 \
	    --no-install-recommends nodejs npm; }
	npm ci --no-audit --no-fund

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

test: deps npm-deps build
	cd $(BUILD) && ctest --output-on-failure -j2

demo: deps build
	PYTHONPATH=$(BUILD)/py/$(SYSTEM_TAG) $(SYSTEM_PYTHON) examples/debug_sample.py
	@echo; echo "--- the console debugger: python -m quorreldb examples/run_sample.py ---"
	PYTHONPATH=$(abspath $(BUILD))/py/$(SYSTEM_TAG) $(SYSTEM_PYTHON) examples/console_demo.py

# One table per interpreter built (debug interpreters skipped: their timings mean nothing).
bench: deps build
	@for dir in $(BUILD)/py/*/; do \
	  case $$dir in *-dbg/) continue;; esac; \
	  PYTHONPATH=$$dir $$(cat $$dir/interpreter) bench/trace_bench.py || exit 1; \
	done
	$(SYSTEM_PYTHON) bench/dap_bench.py --build $(BUILD)
	@for dir in $(BUILD)/py/*/; do \
	  case $$dir in *-dbg/) continue;; esac; \
	  PYTHONPATH=$$dir:$(CURDIR) $$(cat $$dir/interpreter) bench/console_bench.py || exit 1; \
	done

clean:
	rm -rf $(BUILD)
