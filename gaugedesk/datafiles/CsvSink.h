// Where converters put their text: a function taking the next piece. False means the text
// could not be kept (a write failed); the converter then stops.
#pragma once

#include <QByteArray>

#include <functional>

using CsvSink = std::function<bool(const QByteArray &text)>;
