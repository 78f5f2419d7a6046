// The sanitizer's defaults for every fuzz program and corpus replayer. Each input builds and tears down the
// records its code under test makes (a whole network client, or a field with its tasks, actors and render
// buffers). With AddressSanitizer's default 256 MiB quarantine, freed blocks are held for thousands of inputs, so
// every input's allocations land on fresh pages: page faults and cache misses then take half or more of a run.
// Nothing outlives an input, so a 16 MiB quarantine, which still holds the frees of many inputs, catches any use
// after free within one. ASAN_OPTIONS given in the environment still override this.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif
#endif
