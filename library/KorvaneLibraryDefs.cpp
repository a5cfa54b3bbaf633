// The client binding for C++ programs: the same module, in its namespace.
#include "library/KorvaneLibraryDefs.c"
