// The capture-open half of gauges_bench; 0 when it ran.
#pragma once

int captureOpen();
