// Slave types in a build without the unit's slave-type class: nothing loads, so every
// added slave is refused and the line serves direct register commands only.
#include "MODBUSSlaveInterface.h"

namespace {

class NoSlaveTypes : public MODBUSSlaveFactory {
public:
    std::unique_ptr<MODBUSSlaveInterface> createSlave(int, const QByteArray &, const QByteArray &,
                                                      LinePollerServices &, bool *typeLoaded) override
    {
        *typeLoaded = false;
        return nullptr;
    }
};

} // namespace

std::unique_ptr<MODBUSSlaveFactory> defaultSlaveFactory()
{
    return std::make_unique<NoSlaveTypes>();
}
