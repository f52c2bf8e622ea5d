#include "platform/SpeechEngine.h"
