// The scripting help page of slave-type scripts, made from the shared script environment's
// table of host variables and "modbus.h" functions.
#pragma once

#include "SlaveScriptEnvironment.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace MODBUSScriptHelp
{
// Declarations with their comments, the comments in one column; lines end in CR LF.
inline QString html()
{
    // Builds the help page as one HTML string from two lists of declarations, the variables and
    // the functions. The lists are filled from the script environment's tables, then a shared
    // formatter aligns the comments of each list in a column of its own, and the results go into
    // two preformatted blocks. Table texts enter the page unescaped, so a "<" in them must already
    // be written as an entity.
    struct Line {
        QString declaration;
        QStringList comment;
    };
    QList<Line> variables{
        {QStringLiteral("int %1 = &lt;value&gt;").arg(QLatin1String(SlaveScript::GlobalAddressName)),
         {QStringLiteral("global MODBUS address for the slave")}}};
    for (int i = 0; i < SlaveScript::HostVariableCount; ++i) {
        const SlaveScript::HostVariable &variable = SlaveScript::HostVariables[i];
        variables.append(
            {QStringLiteral("%1 %2;").arg(QLatin1String(variable.cType), QLatin1String(variable.name)),
             {QLatin1String(variable.comment)}});
    }
    QList<Line> functions;
    for (const SlaveScript::ModbusFunction &function : SlaveScript::ModbusFunctions)
        functions.append({QLatin1String(function.prototype), {QLatin1String(function.comment)}});
    // Widths as shown: an entity counts as one character.
    auto shownLength = [](const QString &text) {
        // Works on a copy because replace changes the string in place. "&lt;value&gt;" counts as 7
        // characters, not 13.
        return int(QString(text)
                       .replace(QLatin1String("&lt;"), QLatin1String("<"))
                       .replace(QLatin1String("&gt;"), QLatin1String(">"))
                       .size());
    };
    const QString crlf = QStringLiteral("\r\n");
    auto code = [&](const QList<Line> &lines) {
        int column = 0;
        // The comment column lies four characters past the longest declaration. With shown lengths
        // of 10 and 25 it is 29, so the first comments are indented by 19 and 4.
        for (const Line &line : lines)
            column = qMax(column, shownLength(line.declaration) + 4);
        QString text;
        for (const Line &line : lines) {
            text += line.declaration;
            for (int i = 0; i < line.comment.size(); ++i) {
                // The first comment line follows the declaration and needs just the rest of the
                // column; further ones start on a blank line and need its full width.
                const int indent = i == 0 ? column - shownLength(line.declaration) : column;
                text += QString(indent, QLatin1Char(' ')) + QStringLiteral("// ") + line.comment[i] + crlf;
            }
            // The line break is otherwise added with the comment, so a declaration without one
            // needs its own.
            if (line.comment.isEmpty())
                text += crlf;
        }
        return text;
    };
    return QStringLiteral("<html>") + crlf + QStringLiteral("<body>") + crlf +
           QStringLiteral("<h1>MODBUS Scripting Help</h1>") + crlf + QStringLiteral("<p>Variables</p>") +
           crlf + QStringLiteral("<pre>") + crlf + code(variables) + QStringLiteral("</pre>") + crlf +
           QStringLiteral("<p>Functions used in scripting MODBUS slaves:</p>") + crlf +
           QStringLiteral("<pre>") + crlf + code(functions) + QStringLiteral("</pre>") + crlf +
           QStringLiteral("</body>") + crlf + QStringLiteral("</html>") + crlf;
}
} // namespace MODBUSScriptHelp
