// Recording and replaying XML element trees.
#include "XmlElementRecord.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

bool XmlElementRecord::read(QXmlStreamReader &reader, XmlElementRecord *record)
{
    if (!reader.isStartElement())
        return false;
    record->name = reader.name().toString();
    record->attributes = reader.attributes();
    record->text.clear();
    record->children.clear();
    QString text;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            XmlElementRecord child;
            if (!read(reader, &child))
                return false;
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
