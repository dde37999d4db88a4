// Storage figures of scada_bench (StorageBench.cpp).
#pragma once

#include <QtGlobal>

class System;

void runStorageBenchmarks(System &system, double seconds, qint64 moveBytes);
