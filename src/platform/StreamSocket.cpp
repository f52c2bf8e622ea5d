#include "platform/StreamSocket.h"
// (being written)
