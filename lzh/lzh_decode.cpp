#include "lzh/lzh.h"
#include "lzh/tree.h"
