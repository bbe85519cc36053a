// Where the source tree, the build tree and the test plug-ins are, for tests and
// benchmarks. The folders are kept in one small file made for each build folder
// (cvn_build_paths.cpp, see cmake/Corvane.cmake), not written into every test's object:
// a clone of the project in another folder then takes every compiled test from the
// compiler cache instead of compiling them all again.
#pragma once

namespace cvnpaths {
const char* sourceDir();
const char* binaryDir();
const char* vstPluginDir();
}  // namespace cvnpaths

#define CVN_SOURCE_DIR (::cvnpaths::sourceDir())
#define CVN_BINARY_DIR (::cvnpaths::binaryDir())
#define CVN_VST_PLUGIN_DIR (::cvnpaths::vstPluginDir())
