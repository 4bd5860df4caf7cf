namespace qv {
// Version of the desktop program, shown in the start-up banner.
const char* app_version() { return "0.1.0"; }
} // namespace qv
