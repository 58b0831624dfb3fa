// Functions of a library loaded at run time (dlopen), each into a pointer of its own type.
#pragma once

#include <dlfcn.h>

#include <cstring>

namespace pc {

// False when the library has no such symbol.
template <typename Function>
bool FindFunction(void* library, const char* name, Function*& function) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    return false;
  }
  std::memcpy(&function, &symbol, sizeof symbol);
  return true;
}

}  // namespace pc
