// A recorded XML element tree, so settings that no reader of this build understands are
// written back exactly as they were read.
#pragma once

#include <QList>
#include <QString>
#include <QXmlStreamAttributes>

class QXmlStreamReader;
class QXmlStreamWriter;

struct XmlElementRecord {
    QString name;
    QXmlStreamAttributes attributes;
    QString text; // character data of an element without child elements
    QList<XmlElementRecord> children;

    // Bounds of one element read whole: nesting below it and elements in it.
    static constexpr int MaximumDepth = 64;
    static constexpr int MaximumElements = 100000;

    // Reads the element the reader stands on (a start element) up to its end element.
    // False when the document breaks off or is malformed inside it (the reader then has
    // an error), or when the element passes a bound (no error: the reader stands on the
    // element's end, so the rest of the document can still be read).
    static bool read(QXmlStreamReader &reader, XmlElementRecord *record);
    // Reads every child element of the element the reader stands on, up to its end.
    static bool readChildren(QXmlStreamReader &reader, QList<XmlElementRecord> *children);
    void write(QXmlStreamWriter &writer) const;
};
