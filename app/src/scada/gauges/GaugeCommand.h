// The base of the commands gauges send down their line.
#pragma once

#include <QString>

class Gauge;

class GaugeCommand
{
public:
    explicit GaugeCommand(Gauge *gauge) : _gauge(gauge) {}
    virtual ~GaugeCommand() = default;
    virtual QString type() const = 0;
    Gauge *gauge() const { return _gauge; }

protected:
    Gauge *_gauge;
};
