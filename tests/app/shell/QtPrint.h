#pragma once

#include <QString>

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// A QString from a literal in the source's UTF-8 (the Chinese texts).
inline QString u8(const char* text) { return QString::fromUtf8(text); }
