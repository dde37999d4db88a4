// The checks of a new local user identity's details, in the order the user is told of them.
#pragma once

#include <QtCore/QString>

namespace LocalUserCheck
{
struct Input {
    QString password, confirmation, name, company, group, email, phone;
};
struct Refusal {
    QString title, text; // both empty: the details pass
    bool refused() const { return !title.isEmpty(); }
};
Refusal check(const Input &input);
} // namespace LocalUserCheck
