// What the test main offers the support libraries.
#pragma once

namespace plat::testing {

// Runs `done` once every test has run, before the process's exit handlers:
// for support that must wind down threads of its own first.
void AtEndOfTests(void (*done)());

}  // namespace plat::testing
