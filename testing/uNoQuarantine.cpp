// Linked into the soak tests. AddressSanitizer holds freed blocks back from reuse, up to
// 256 MiB, to catch late uses; in a test that reads resident memory over thousands of runs
// that would show as growth. These defaults turn the quarantine off; ASAN_OPTIONS from the
// environment still adds to them. Other tests catch late uses. Unused in other builds.

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name AddressSanitizer looks for.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}
