// The firmware image the host driver downloads to the chip.
#pragma once

#include <cstdint>

extern const uint8_t g_wilcFirmwareImage[];
extern const uint32_t g_wilcFirmwareImageSize;
