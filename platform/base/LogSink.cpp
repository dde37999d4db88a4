// The sink that drops everything.
#include "LogSink.h"

namespace
{

class DiscardSink : public LogSink
{
public:
    void log(const QString &, const QString &) override {}
};

} // namespace

LogSink &LogSink::discard()
{
    static DiscardSink sink;
    return sink;
}
