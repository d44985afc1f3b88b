// Compiled by the layering checks with the flags of one layer and one include named by the build;
// the include of a header from a higher layer must not compile.
#include WMTK_LAYER_PROBE_INCLUDE
