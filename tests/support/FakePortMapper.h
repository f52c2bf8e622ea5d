#pragma once

// A router seam that records what it is asked and says what the test tells it.

#include "core/platform/PortMapper.h"

#include <QList>

// No signal or slot of its own: no moc is needed where it is included.
class FakePortMapper final : public PortMapper {
public:
    using PortMapper::PortMapper;

    void open(quint16 localPort, int leaseSeconds = DefaultLeaseSeconds) override {
        opened << localPort;
        lease = leaseSeconds;
        isOpen = true;
    }
    void close() override {
        ++closes;
        isOpen = false;
        emit closed();
    }
    // The router's answer, as the real one gives it: later, from the loop.
    void answer(const PortMapping& mapping) { emit outcome(mapping); }

    QList<quint16> opened; // the ports asked for, in order
    int lease = 0;
    int closes = 0;
    bool isOpen = false;
};
