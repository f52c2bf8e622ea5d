#include "platform/ProfileFile.h"
// (being written)
