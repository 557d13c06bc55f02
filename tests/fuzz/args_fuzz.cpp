// Feeds arbitrary payloads to the argument reader: it may refuse, never crash, and what
// it accepts must respect the kinds' rules.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/args.hpp"

using frim::Json;
using frim::commands::ArgError;
using frim::commands::Args;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With exceptions off, bad input yields a discarded value, which is not an object, so Args
  // receives nullptr and sees no arguments.
  Json payload = Json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size, nullptr,
                             /*allow_exceptions=*/false);
  Args args("fuzz_command", payload.is_object() ? &payload : nullptr);
  // Each accessor sits in its own try, so an ArgError from one still lets the others run on the
  // same key.
  for (const char* key : {"a", "b", "path", "ports", "headers", "maxResults"}) {
    try {
      (void)args.string(key);
    } catch (const ArgError&) {
    }
    try {
      (void)args.opt_string(key);
    } catch (const ArgError&) {
    }
    try {
      (void)args.opt_bool(key);
    } catch (const ArgError&) {
    }
    try {
      // A value from opt_uint must come from a JSON unsigned number, never from a signed, float or
      // text value.
      if (auto v = args.opt_uint(key); v && !payload[key].is_number_unsigned()) std::abort();
    } catch (const ArgError&) {
    }
    try {
      (void)args.headers(key);
    } catch (const ArgError&) {
    }
    try {
      // Every element of the array must become exactly one port, with none dropped or added.
      if (auto ports = args.opt_ports(key); ports && ports->size() != payload[key].size()) std::abort();
    } catch (const ArgError&) {
    }
    try {
      // Whenever object() does not throw, it must return a JSON object.
      if (!args.object(key).is_object()) std::abort();
    } catch (const ArgError&) {
    }
  }
  return 0;
}
