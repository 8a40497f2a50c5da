// The target that builds the precompiled headers every test file reuses needs
// one source of its own; the headers themselves come from the build files.
