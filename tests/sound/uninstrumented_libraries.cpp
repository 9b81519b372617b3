// The output tests' word to the sanitizers. libjack, libpulse and ALSA's plug-ins run threads of
// their own and are not instrumented, and ALSA unloads its plug-ins before exit, leaving what they
// keep without a name that a suppression could match: their races and leaks are not ours. Leaks
// are therefore not checked in the output tests (the mixer's own tests check them); addressing
// errors still are. Read by the sanitizers' runtimes at start, before any thread.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libjack\nrace:libpulsecommon\nrace:libpulse.so\nrace:libasound\n";
}
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
