// Image files through the command's own readers, writers and run of one job,
// added to the package's native module. Only the shipped module has them:
// the test-heap twin links the core alone.
#ifndef MORVANE_PYTHON_FILES_H
#define MORVANE_PYTHON_FILES_H

#include <pybind11/pybind11.h>

namespace morvane::frontend {
class ThreadPool;
}

namespace morvane::python {

void addFileFunctions(pybind11::module_& m);

// The pool of the module's threads, made at first use with the GIL held,
// one for each process: binarize_file's pages split it as the command's
// workers split their -j threads, and binarize()'s shares take from it.
frontend::ThreadPool& threadPool();

}  // namespace morvane::python

#endif
