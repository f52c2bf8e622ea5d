#pragma once

#include "core/platform/Clock.h"

// A clock that stands still until the test moves it.
class ManualClock final : public Clock {
public:
    qint64 now = 1000;
    qint64 nowMs() const override { return now; }
};
