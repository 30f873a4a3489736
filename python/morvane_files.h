// Image files through the command's own readers, writers and run of one job,
// added to the package's native module. Only the shipped module has them:
// the test-heap twin links the core alone.
#ifndef MORVANE_PYTHON_FILES_H
#define MORVANE_PYTHON_FILES_H

#include <pybind11/pybind11.h>

namespace morvane::python {

void addFileFunctions(pybind11::module_& m);

}  // namespace morvane::python

#endif
