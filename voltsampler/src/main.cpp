// voltsampler: DGH D5251 current inputs read for scada.
#include "VoltSampler.h"

#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    VoltSampler sampler;
    return sampler.run(arguments);
}
