// The decoders ask for absurd amounts of memory on damaged files and cope
// with a refusal; under the address sanitizer such a request would end the
// process, unless its allocator may refuse as the C library's does.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif
