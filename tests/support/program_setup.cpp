// Linked whole into every test, bench and fuzz program (the zq_program_setup object library):
// installs the retrieval module before main, as the shared library's opening exports and the
// vault do for a host, so that the engine functions these programs call directly open databases
// the way a host's calls do. Never put into an archive: the linker would drop an object that
// nothing references, and every retrieval step would then fault.
#include "retrieval/retrieval_module.h"

namespace {

[[maybe_unused]] const bool retrieval_installed = (zq::install_retrieval_module(), true);

}  // namespace
