// Lexer: source text to a token stream, and the token reader with conditional compilation.
#include "Interpreter.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

// Pairs a spelling with its token code. The list is copied into ctx->reserved by
// initReservedWords, so its order has no effect on lookups.
struct ReservedWord {
    const char *word;
    TokenCode code;
};

// Directives carry their '#' in the spelling because scan reads '#' as the first character of a
// word. A '#' standing apart from its word, as in "# define", matches nothing here and ends as an
// illegal character.
const ReservedWord kReservedWords[] = {{"#define", TokHashDefine},
                                       {"#else", TokHashElse},
                                       {"#endif", TokHashEndif},
                                       {"#if", TokHashIf},
                                       {"#ifdef", TokHashIfdef},
                                       {"#ifndef", TokHashIfndef},
                                       {"#include", TokHashInclude},
                                       {"auto", TokAuto},
                                       {"break", TokBreak},
                                       {"case", TokCase},
                                       {"char", TokChar},
                                       {"continue", TokContinue},
                                       {"default", TokDefault},
                                       {"delete", TokDelete},
                                       {"do", TokDo},
                                       {"double", TokDouble},
                                       {"else", TokElse},
                                       {"enum", TokEnum},
                                       {"extern", TokExtern},
                                       {"float", TokFloat},
                                       {"for", TokFor},
                                       {"goto", TokGoto},
                                       {"if", TokIf},
                                       {"int", TokInt},
                                       {"long", TokLong},
                                       {"new", TokNew},
                                       {"register", TokRegister},
                                       {"return", TokReturn},
                                       {"short", TokShort},
                                       {"signed", TokSigned},
                                       {"sizeof", TokSizeof},
                                       {"static", TokStatic},
                                       {"struct", TokStruct},
                                       {"switch", TokSwitch},
                                       {"typedef", TokTypedef},
                                       {"union", TokUnion},
                                       {"unsigned", TokUnsigned},
                                       {"void", TokVoid},
                                       {"while", TokWhile}};

// Tracks how far a directive has been read, since a few characters change meaning inside one.
// After #include, '<' opens a file name. In "#define F(x)" the mode goes Define, DefineBlank,
// DefineName, and the '(' found in DefineName opens a parameter list. In "#define F (x)" the blank
// after F returns to Normal, so the same '(' belongs to the body.
enum LexMode { ModeNormal, ModeInclude, ModeDefine, ModeDefineBlank, ModeDefineName };

// A cursor over the half-open range [pos, end). It holds raw pointers into the caller's text, so
// that text must outlive it.
struct Lexer {
    PicocContext *ctx;
    const char *pos;
    const char *end;
    Name file;
    int line = 1;
    int column = 0;
    const char *lineStart;
    LexMode mode = ModeNormal;
    bool inDefine = false; // between #define and the end of its (joined) line
    ParseState errorState;
    TokenStream *stream;

    // Reports the cursor's position, which may lie well past the start of the current token, for
    // instance where an unclosed string stops. The text is formatted first and handed on through
    // "%s", so a '%' taken from the script is not read as a format again.
    [[noreturn]] void fail(const char *format, ...)
    {
        errorState.ctx = ctx;
        errorState.stream = stream;
        errorState.file = file;
        errorState.line = line;
        errorState.column = int(pos - lineStart);
        va_list args;
        va_start(args, format);
        std::string message = formatMessage(format, args);
        va_end(args);
        programFail(&errorState, "%s", message.c_str());
    }

    // Call this after pos has moved past the '\n', because lineStart is taken from pos and columns
    // are measured from it.
    void newline()
    {
        ++line;
        lineStart = pos;
    }

    // A backslash directly before a line break (blanks between allowed) joins the lines.
    bool lineContinuation()
    {
        // On entry pos is on the backslash. It moves only when a line break is found, so on false
        // the caller still sees the backslash.
        const char *p = pos + 1;
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        // Accepts "\r\n" as well as "\n".
        if (p < end && *p == '\r')
            ++p;
        if (p < end && *p == '\n') {
            pos = p + 1;
            newline();
            return true;
        }
        return false;
    }

    // Returns -1 for a character that is no digit of the base, which is what stops the digit
    // loops: '8' gives 7 + 1 = 8 in base 10 but -1 in base 8, and 'f' gives 15 in base 16.
    int digitValue(char c, int base)
    {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else
            return -1;
        return d < base ? d : -1;
    }

    // Reads an integer or floating constant. The prefix picks the base: 0x1F is 31, 0b101 is 5,
    // 017 is 15. A lone 0 takes the octal path with no further digits and yields 0.
    void number(Token &t)
    {
        const char *start = pos;
        int base = 10;
        if (*pos == '0') {
            ++pos;
            if (pos < end && (*pos == 'x' || *pos == 'X')) {
                base = 16;
                ++pos;
            } else if (pos < end && (*pos == 'b' || *pos == 'B')) {
                base = 2;
                ++pos;
            } else if (pos < end && *pos == '.')
                base = 10;
            else
                base = 8;
        }
        // Unsigned arithmetic wraps modulo 2^32 instead of overflowing, and the result is then
        // stored as a signed 32-bit value: 4294967295 becomes -1.
        uint32_t value = 0;
        while (pos < end && digitValue(*pos, base) >= 0)
            value = value * uint32_t(base) + uint32_t(digitValue(*pos++, base));
        // In base 16 an 'e' is a digit, so 0x1e5 stays one integer and does not start an exponent.
        bool isFloat = pos < end && (*pos == '.' || ((*pos == 'e' || *pos == 'E') && base != 16));
        if (!isFloat) {
            // Suffixes are accepted in the order u, l, l and dropped. They leave no trace in the
            // token, so 5 and 5UL produce the same constant.
            if (pos < end && (*pos == 'u' || *pos == 'U'))
                ++pos;
            if (pos < end && (*pos == 'l' || *pos == 'L'))
                ++pos;
            if (pos < end && (*pos == 'l' || *pos == 'L'))
                ++pos;
            t.code = TokIntConst;
            t.i = int32_t(value);
            return;
        }
        t.code = TokFPConst;
        if (base == 10) {
            // decimal constants are read exactly as C reads them
            std::string text(start, size_t(end - start) < 400 ? size_t(end - start) : 400);
            // The digit loop above has already moved pos, so parsing restarts from the first
            // character and pos is then set to where strtod stopped.
            char *stop = nullptr;
            t.d = strtod(text.c_str(), &stop);
            pos = start + (stop - text.c_str());
        } else {
            // Bases 2, 8 and 16 have their fraction summed digit by digit, each worth 1/base of
            // the one before: 0x1.8 is 1 + 8/16 = 1.5, and 0b1.1 is also 1.5.
            double result = value;
            if (*pos == '.') {
                ++pos;
                double fraction = 1.0 / base;
                while (pos < end && digitValue(*pos, base) >= 0) {
                    result += digitValue(*pos++, base) * fraction;
                    fraction /= base;
                }
            }
            if (pos < end && (*pos == 'e' || *pos == 'E')) {
                ++pos;
                int sign = 1;
                if (pos < end && (*pos == '-' || *pos == '+'))
                    sign = *pos++ == '-' ? -1 : 1;
                // The exponent's digits are in the constant's own base and scale by that base:
                // 0b1e10 has exponent 2 and gives 1 * 2^2 = 4. Clamping at 100000 keeps the int
                // from overflowing on a long run of digits.
                int exponent = 0;
                while (pos < end && digitValue(*pos, base) >= 0) {
                    exponent = exponent * base + digitValue(*pos++, base);
                    if (exponent > 100000)
                        exponent = 100000;
                }
                result *= std::pow(double(base), double(sign * exponent));
            }
            t.d = result;
        }
        if (pos < end && (*pos == 'f' || *pos == 'F' || *pos == 'l' || *pos == 'L'))
            ++pos;
    }

    // One character of a string or character constant, escapes resolved.
    char unescape(char endChar)
    {
        (void)endChar;
        // Needs pos < end on entry, and moves pos past everything it uses.
        if (*pos != '\\')
            return *pos++;
        ++pos;
        // A backslash as the very last character stands for itself. Both callers then find pos at
        // end and report the missing quote.
        if (pos >= end)
            return '\\';
        char c = *pos++;
        switch (c) {
        case 'a':
            return 7;
        case 'b':
            return 8;
        case 'f':
            return 12;
        case 'n':
            return 10;
        case 'r':
            return 13;
        case 't':
            return 9;
        case 'v':
            return 11;
        case 'x': {
            int v = 0;
            // At most two hex digits are taken, so "\x414" is the character 65 followed by '4'.
            for (int i = 0; i < 2 && pos < end && isxdigit(uchar(*pos)); ++i)
                v = v * 16 + digitValue(*pos++, 16);
            return char(v);
        }
        default:
            // Up to three octal digits in total, the first already being in c: \101 is 1*64 + 0*8
            // + 1 = 65, and \0 is the zero character.
            if (c >= '0' && c <= '7') {
                int v = c - '0';
                for (int i = 0; i < 2 && pos < end && *pos >= '0' && *pos <= '7'; ++i)
                    v = v * 8 + (*pos++ - '0');
                return char(v);
            }
            // An escape not listed above yields the character itself, which is how \\, \' and \"
            // work.
            return c;
        }
    }
    // The ctype functions need a value in the range of unsigned char. A plain char above 127 can
    // be negative, which would be undefined behaviour there.
    static unsigned char uchar(char c) { return static_cast<unsigned char>(c); }

    // Reads up to endChar, which is '"' for strings and '>' for the file name of an #include. On
    // entry pos is on the opening character.
    void stringConstant(Token &t, char endChar)
    {
        ++pos;
        std::string text;
        while (true) {
            if (pos >= end || *pos == 0)
                fail("missing closing quote");
            if (*pos == endChar)
                break;
            if (*pos == '\n')
                fail("missing closing quote");
            // Between '<' and '>' a backslash is an ordinary character, so the file name is taken
            // as written. In a quoted string, a backslash directly before a line break drops both
            // and the string goes on at the start of the next line.
            if (*pos == '\\' && endChar != '>') {
                const char *p = pos + 1;
                if (p < end && *p == '\r')
                    ++p;
                if (p < end && *p == '\n') {
                    pos = p + 1;
                    newline();
                    continue;
                }
            }
            text += endChar == '>' ? *pos++ : unescape(endChar);
        }
        ++pos;
        // The file name has been read, so a later '<' is an operator again.
        if (mode == ModeInclude)
            mode = ModeNormal;
        t.code = TokStrConst;
        // The token carries a script address, not the text. Equal literals get the same address.
        t.addr = literalAddress(ctx, text);
    }

    void characterConstant(Token &t)
    {
        ++pos;
        // An empty constant '' is refused here and one with several characters, such as 'ab', by
        // the check after unescape. A quote as the value must be written '\''.
        if (pos >= end || *pos == '\'')
            fail("expected \"'\"");
        char c = unescape('\'');
        if (pos >= end || *pos != '\'')
            fail("expected \"'\"");
        ++pos;
        t.code = TokCharConst;
        t.c = c;
    }

    // Produces one token in t. It returns false only together with TokEOF, which is how tokenize
    // knows to stop.
    bool scan(Token &t)
    {
        // white space
        while (pos < end) {
            char c = *pos;
            if (c == '\n') {
                ++pos;
                newline();
                // Line ends are dropped as white space except here: a #define needs one as a
                // token, since that is what ends the macro body. newline() has already counted the
                // break, so the token is placed on line - 1.
                if (inDefine) {
                    inDefine = false;
                    mode = ModeNormal;
                    t.code = TokEndOfLine;
                    t.line = line - 1;
                    t.column = 0;
                    return true;
                }
                // A directive's mode does not reach past its line, so an #include without a file
                // name cannot turn a '<' on the next line into a quote.
                mode = ModeNormal;
                continue;
            }
            // A joined line break never reaches the '\n' case above, so a #define continues on the
            // next line. A backslash that joins nothing falls through to the switch and is
            // reported as illegal.
            if (c == '\\' && lineContinuation())
                continue;
            if (isspace(uchar(c))) {
                // A blank after #define readies the mode for the macro's name, and a blank after
                // the name rules out a parameter list.
                if (mode == ModeDefine)
                    mode = ModeDefineBlank;
                else if (mode == ModeDefineName)
                    mode = ModeNormal;
                ++pos;
                continue;
            }
            if (c == '/' && pos + 1 < end && pos[1] == '/') {
                // Stops on the '\n' without taking it, so the loop above can still close a #define
                // that ends in a comment. A joined line carries the comment on to the next line.
                while (pos < end && *pos != '\n') {
                    if (*pos == '\\' && lineContinuation())
                        continue;
                    ++pos;
                }
                continue;
            }
            if (c == '/' && pos + 1 < end && pos[1] == '*') {
                pos += 2;
                while (pos < end && !(pos[0] == '*' && pos + 1 < end && pos[1] == '/')) {
                    if (*pos == '\n') {
                        ++pos;
                        newline();
                    } else
                        ++pos;
                }
                if (pos >= end)
                    fail("unterminated comment");
                pos += 2;
                continue;
            }
            break;
        }
        t.line = line;
        t.column = int(pos - lineStart);
        // A zero byte ends the source just as reaching end does.
        if (pos >= end || *pos == 0) {
            // A #define on the last line, with no line break after it, still gets its end token.
            // inDefine is now clear, so the next call returns TokEOF.
            if (inDefine) {
                inDefine = false;
                t.code = TokEndOfLine;
                return true;
            }
            t.code = TokEOF;
            return false;
        }
        char c = *pos;
        if (isalpha(uchar(c)) || c == '_' || c == '#') {
            const char *start = pos++;
            while (pos < end && (isalnum(uchar(*pos)) || *pos == '_'))
                ++pos;
            // The reserved table is keyed by pointer, so the word has to be interned before the
            // lookup.
            Name name = intern(ctx, start, size_t(pos - start));
            auto it = ctx->reserved.find(name);
            if (it != ctx->reserved.end()) {
                t.code = it->second;
                if (t.code == TokHashDefine) {
                    mode = ModeDefine;
                    inDefine = true;
                } else if (t.code == TokHashInclude)
                    mode = ModeInclude;
                return true;
            }
            // Words starting with '#' are valid only as directives from the table, so anything
            // else with a '#' stops here.
            if (c == '#')
                fail("illegal character '%c'", '#');
            t.code = TokIdent;
            t.name = name;
            // The first identifier after #define is the macro's name. Later ones find another mode
            // and leave it unchanged.
            if (mode == ModeDefineBlank)
                mode = ModeDefineName;
            return true;
        }
        // A '.' starts a number only when a digit follows, so ".5" is a constant while "a.b" and
        // "..." reach the switch.
        if (isdigit(uchar(c)) || (c == '.' && pos + 1 < end && isdigit(uchar(pos[1])))) {
            number(t);
            return true;
        }
        if (c == '"') {
            stringConstant(t, '"');
            return true;
        }
        if (c == '\'') {
            characterConstant(t);
            return true;
        }
        if (c == '<' && mode == ModeInclude) {
            stringConstant(t, '>');
            return true;
        }
        // Operators use the longest match: longer spellings are tested before shorter ones, so
        // "<<=" is one token and not "<<" followed by "=".
        auto next = [&](char want) { return pos + 1 < end && pos[1] == want; };
        // Returns true so that a case can set its token and leave scan in one statement.
        auto take = [&](int n, TokenCode code) {
            pos += n;
            t.code = code;
            return true;
        };
        switch (c) {
        case '(':
            // Only a '(' touching the macro's name becomes TokOpenMacroBracket. Distinguishing it
            // here is necessary because blanks are gone once the tokens exist.
            if (mode == ModeDefineName) {
                mode = ModeNormal;
                return take(1, TokOpenMacroBracket);
            }
            if (mode != ModeInclude)
                mode = ModeNormal;
            return take(1, TokLParen);
        case ')':
            return take(1, TokRParen);
        case '[':
            return take(1, TokLBracket);
        case ']':
            return take(1, TokRBracket);
        case '{':
            return take(1, TokLBrace);
        case '}':
            return take(1, TokRBrace);
        case ',':
            return take(1, TokComma);
        case ';':
            return take(1, TokSemicolon);
        case ':':
            return take(1, TokColon);
        case '?':
            return take(1, TokQuestion);
        case '~':
            return take(1, TokCompl);
        case '=':
            return next('=') ? take(2, TokEq) : take(1, TokAssign);
        case '!':
            return next('=') ? take(2, TokNe) : take(1, TokNot);
        case '%':
            return next('=') ? take(2, TokModAssign) : take(1, TokPercent);
        case '*':
            return next('=') ? take(2, TokMulAssign) : take(1, TokStar);
        case '/':
            return next('=') ? take(2, TokDivAssign) : take(1, TokSlash);
        case '^':
            return next('=') ? take(2, TokXorAssign) : take(1, TokBitXor);
        case '&':
            return next('&') ? take(2, TokLogAnd) : next('=') ? take(2, TokAndAssign) : take(1, TokAmp);
        case '|':
            return next('|') ? take(2, TokLogOr) : next('=') ? take(2, TokOrAssign) : take(1, TokBitOr);
        case '+':
            return next('+') ? take(2, TokIncr) : next('=') ? take(2, TokAddAssign) : take(1, TokPlus);
        case '-':
            if (next('-'))
                return take(2, TokDecr);
            if (next('='))
                return take(2, TokSubAssign);
            if (next('>'))
                return take(2, TokArrow);
            return take(1, TokMinus);
        case '.':
            // All three dots must be present. Two dots alone become two TokDot tokens.
            if (next('.') && pos + 2 < end && pos[2] == '.')
                return take(3, TokEllipsis);
            return take(1, TokDot);
        case '<':
            if (next('<'))
                return pos + 2 < end && pos[2] == '=' ? take(3, TokShlAssign) : take(2, TokShl);
            return next('=') ? take(2, TokLe) : take(1, TokLt);
        case '>':
            if (next('>'))
                return pos + 2 < end && pos[2] == '=' ? take(3, TokShrAssign) : take(2, TokShr);
            return next('=') ? take(2, TokGe) : take(1, TokGt);
        default:
            fail("illegal character '%c'", c);
        }
    }
};

} // namespace

// Must run before any source is tokenized, or keywords and directives would not be recognised.
void initReservedWords(PicocContext *ctx)
{
    for (const ReservedWord &w : kReservedWords)
        ctx->reserved[intern(ctx, w.word, strlen(w.word))] = w.code;
}

// Gives each distinct text one array in script memory and returns its address. A script that
// writes into a literal therefore changes it for every use of the same text.
uint32_t literalAddress(PicocContext *ctx, const std::string &text)
{
    auto it = ctx->literals.find(text);
    if (it != ctx->literals.end())
        return it->second;
    // One byte more than the text leaves room for the terminator. The copy below writes only the
    // text, so the last byte keeps the value allocObject gave it.
    MemObject *o = allocObject(nullptr, int64_t(text.size()) + 1, ctx);
    memcpy(o->data, text.data(), text.size());
    ctx->literals.emplace(text, o->base);
    account(ctx, int64_t(text.size()) + 48);
    return o->base;
}

StreamRef tokenize(PicocContext *ctx, Name file, const std::string &source, ParseState *errorAt)
{
    // The lexer's working space (four bytes per source byte) counts against the handle's
    // memory cap, not its stack area: the stack area is sized for frames, and a script of a
    // quarter of it must still load.
    const int64_t space = int64_t(source.size()) * 4 + 16;
    // This only tests that the space would fit and adds nothing to bytesHeld. A source of 1000
    // bytes needs 4016 bytes free under the cap. A memoryCap of 0 turns the test off.
    if (ctx->memoryCap > 0 && ctx->bytesHeld + space > ctx->memoryCap) {
        ParseState at;
        if (errorAt)
            at = *errorAt;
        else {
            at.ctx = ctx;
            at.file = file;
            at.line = 1;
        }
        programFail(&at, "(LexTokenize TokenSpace == NULL) out of memory");
    }
    auto stream = std::make_shared<TokenStream>();
    stream->file = file;
    stream->source = source;
    // Ids start at 1, so the default declStream of 0 in a Variable does not name the first stream.
    stream->id = ctx->nextStreamId++;
    stream->owner = ctx;
    // Running total of what this stream has been charged. It must be raised together with each
    // account call made for the stream.
    stream->accounted = int64_t(source.size()) + 64;
    account(ctx, stream->accounted, errorAt);
    // The values are positional, so they must follow the order of Lexer's fields. The lexer reads
    // the caller's source, not the copy in the stream, and is gone before this function returns.
    Lexer lexer{
        ctx, source.data(), source.data() + source.size(), file, 1, 0, source.data(), ModeNormal, false,
        {},  stream.get()};
    // Memory that runs out while tokenizing is reported where the lexer is (or at the #include).
    ctx->tokenizing = true;
    ctx->lexerPosition = ParseState();
    ctx->lexerPosition.ctx = ctx;
    ctx->lexerPosition.stream = stream.get();
    ctx->lexerPosition.file = file;
    Token t{};
    while (true) {
        // Refreshed before each scan, because storing a literal can run out of memory deep inside
        // it without a ParseState to report at.
        ctx->lexerPosition.line = lexer.line;
        ctx->lexerPosition.column = int(lexer.pos - lexer.lineStart);
        t = Token{};
        bool more = lexer.scan(t);
        // The final TokEOF is stored as well. Readers rely on it: they do not step past it, so
        // they need no bounds check on pos.
        stream->tokens.push_back(t);
        // Tokens are charged in full blocks of 256 rather than one at a time. A stream of 600
        // tokens is charged twice, for 512 of them.
        if ((stream->tokens.size() & 255) == 0) {
            stream->accounted += int64_t(256 * sizeof(Token));
            account(ctx, int64_t(256 * sizeof(Token)), errorAt);
        }
        if (!more)
            break;
    }
    ctx->tokenizing = false;
    return stream;
}

void initParser(ParseState *ps, PicocContext *ctx, TokenStream *stream, bool run)
{
    *ps = ParseState();
    // The state holds a plain pointer to the stream, so the caller must keep a StreamRef alive
    // while it parses. The reset above also clears the conditional counters, so each parser starts
    // outside any #if.
    ps->ctx = ctx;
    ps->stream = stream;
    ps->file = stream->file;
    ps->line = 1;
    ps->mode = run ? RunModeRun : RunModeSkip;
}

// #if value: a constant, or a macro whose body starts with one.
static int32_t hashIfValue(ParseState *ps)
{
    // Reads the token directly instead of through getToken, which would call getTokenSlow and so
    // act on directives while one is still being handled.
    const Token &t = ps->stream->tokens[size_t(ps->pos)];
    ps->line = t.line;
    ps->column = t.column;
    if (t.code == TokEOF)
        programFail(ps, "value expected");
    // Exactly one token forms the condition; no operators are evaluated.
    ps->pos++;
    if (t.code == TokIntConst)
        return t.i;
    if (t.code == TokCharConst)
        return t.c;
    if (t.code == TokIdent) {
        Variable *v = lookupVariable(ps->ctx, t.name);
        // An unknown name is an error here, whereas standard C would take it as 0.
        if (!v)
            programFail(ps, "'%s' is undefined", t.name->c_str());
        if (!v->macro)
            programFail(ps, "value expected");
        // Looks at the first token of the body alone. After "#define N 3", "#if N" gives 3. An
        // empty body starts with its end-of-line token and fails below, and a body naming another
        // macro is not followed.
        const Token &b = v->macro->body->tokens[size_t(v->macro->start)];
        if (b.code == TokIntConst)
            return b.i;
        if (b.code == TokCharConst)
            return b.c;
    }
    programFail(ps, "value expected");
}

// hashIfLevel counts the open conditionals and hashIfEvaluatedTo how many of them, from the
// outermost, are being taken. Text is delivered while the two are equal and skipped while the
// second is smaller. Even a peek moves pos past directives and skipped tokens and updates the
// counters, so pos and the counters must be saved and restored together.
const Token &getTokenSlow(ParseState *ps, bool advance)
{
    const std::vector<Token> &tokens = ps->stream->tokens;
    while (true) {
        const Token &t = tokens[size_t(ps->pos)];
        switch (t.code) {
        case TokHashIf:
        case TokHashIfdef:
        case TokHashIfndef: {
            ps->line = t.line;
            ps->column = t.column;
            ps->pos++;
            bool condition;
            if (t.code == TokHashIf) {
                condition = hashIfValue(ps) != 0;
            } else {
                const Token &n = tokens[size_t(ps->pos)];
                if (n.code != TokIdent)
                    programFail(ps, "identifier expected");
                ps->pos++;
                // Any global counts as defined, be it a macro, a variable or a function. Locals of
                // a running call are not consulted.
                bool defined = ps->ctx->globals.find(n.name) != nullptr;
                condition = t.code == TokHashIfdef ? defined : !defined;
            }
            // A condition counts only if everything around it is taken, so the comparison must
            // come before the level is raised. For "#if 0" with "#if 1" inside, the counters go
            // from 0/0 to level 1, taken 0, then level 2, taken 0, and the inner text stays
            // skipped.
            if (ps->hashIfEvaluatedTo == ps->hashIfLevel && condition)
                ps->hashIfEvaluatedTo++;
            ps->hashIfLevel++;
            continue;
        }
        case TokHashElse:
            ps->line = t.line;
            ps->column = t.column;
            ps->pos++;
            // Only the innermost conditional was refused, so its #else part is now taken. If an
            // outer one is skipped as well, neither branch matches and nothing changes.
            if (ps->hashIfEvaluatedTo == ps->hashIfLevel - 1)
                ps->hashIfEvaluatedTo++;
            else if (ps->hashIfEvaluatedTo == ps->hashIfLevel) {
                // With no conditional open both counters are 0, so a stray #else lands in this
                // branch.
                if (ps->hashIfLevel == 0)
                    programFail(ps, "#else without #if");
                ps->hashIfEvaluatedTo--;
            }
            continue;
        case TokHashEndif:
            ps->line = t.line;
            ps->column = t.column;
            ps->pos++;
            if (ps->hashIfLevel == 0)
                programFail(ps, "#endif without #if");
            ps->hashIfLevel--;
            // Closing a taken conditional lowers both counters: level 1, taken 1 becomes 0 and 0.
            // Closing a refused one lowers just the level, so 1 and 0 also become 0 and 0 and
            // reading resumes.
            if (ps->hashIfEvaluatedTo > ps->hashIfLevel)
                ps->hashIfEvaluatedTo = ps->hashIfLevel;
            continue;
        default:
            break;
        }
        // TokEOF gets through even while skipping, otherwise an #if without #endif would run pos
        // off the end of the tokens.
        if (ps->hashIfEvaluatedTo < ps->hashIfLevel && t.code != TokEOF) {
            ps->pos++;
            continue;
        }
        if (advance) {
            ps->line = t.line;
            ps->column = t.column;
            // pos stays on TokEOF, so further calls keep returning it. The inline getToken follows
            // the same rule, and the two must stay in step.
            if (t.code != TokEOF)
                ps->pos++;
        }
        return t;
    }
}
