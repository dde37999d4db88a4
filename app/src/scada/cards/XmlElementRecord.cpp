// Recording and replaying XML element trees.
#include "XmlElementRecord.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{

// Reads one element; depth counts the elements around it, count every element read so
// far. Past either bound the element is skipped whole (without recursion) and the read
// fails with the reader standing on the element's end.
bool readBounded(QXmlStreamReader &reader, XmlElementRecord *record, int depth, int &count)
{
    if (!reader.isStartElement())
        return false;
    if (depth >= XmlElementRecord::MaximumDepth || ++count > XmlElementRecord::MaximumElements) {
        reader.skipCurrentElement();
        return false;
    }
    record->name = reader.name().toString();
    record->attributes = reader.attributes();
    record->text.clear();
    record->children.clear();
    QString text;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            XmlElementRecord child;
            if (!readBounded(reader, &child, depth + 1, count)) {
                // Refused below: the rest of this element is skipped too.
                if (!reader.hasError())
                    reader.skipCurrentElement();
                return false;
            }
            record->children.append(child);
        } else if (reader.isCharacters()) {
            text += reader.text();
        } else if (reader.isEndElement()) {
            if (record->children.isEmpty())
                record->text = text;
            return true;
        }
    }
    return false;
}

} // namespace

bool XmlElementRecord::read(QXmlStreamReader &reader, XmlElementRecord *record)
{
    int count = 0;
    return readBounded(reader, record, 0, count);
}

bool XmlElementRecord::readChildren(QXmlStreamReader &reader, QList<XmlElementRecord> *children)
{
    children->clear();
    XmlElementRecord element;
    if (!read(reader, &element))
        return false;
    *children = element.children;
    return true;
}

void XmlElementRecord::write(QXmlStreamWriter &writer) const
{
    if (children.isEmpty() && text.isEmpty()) {
        writer.writeEmptyElement(name);
        writer.writeAttributes(attributes);
        return;
    }
    writer.writeStartElement(name);
    writer.writeAttributes(attributes);
    if (children.isEmpty())
        writer.writeCharacters(text);
    for (const XmlElementRecord &child : children)
        child.write(writer);
    writer.writeEndElement();
}
