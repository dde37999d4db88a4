// Statements, executed while they are read: control flow is a run mode on the parse position.
#include "Interpreter.h"

#include <cstring>

namespace
{

// Holds where reading stands, but not the run mode, searchLabel or searchCase. Going back to a
// loop's condition with restore therefore does not undo a break, return or goto that the loop's
// body has just set.
struct SavedPosition {
    int pos, line, column, hashIfLevel, hashIfEvaluatedTo;
};

SavedPosition save(const ParseState *ps)
{
    return SavedPosition{ps->pos, ps->line, ps->column, ps->hashIfLevel, ps->hashIfEvaluatedTo};
}

void restore(ParseState *ps, const SavedPosition &s)
{
    ps->pos = s.pos;
    ps->line = s.line;
    ps->column = s.column;
    ps->hashIfLevel = s.hashIfLevel;
    ps->hashIfEvaluatedTo = s.hashIfEvaluatedTo;
}

// Consumes the next token whether or not it matches, so the caller must not have taken it already.
// The code that follows such checks relies on programFail not returning.
void expect(ParseState *ps, TokenCode code, const char *message)
{
    if (getToken(ps, true).code != code)
        programFail(ps, message);
}

// Releases aggregate temporaries made since the mark when a statement ends.
struct TemporaryMark {
    PicocContext *ctx;
    // Number of temporaries that existed when the mark was made; entries from this index on belong
    // to the statement in progress.
    size_t mark;
    explicit TemporaryMark(PicocContext *c) : ctx(c), mark(c->temporaries.size()) {}
    ~TemporaryMark()
    {
        // Works from the back down to the mark, so an inner statement releases its own temporaries
        // and leaves those of the statement around it. With mark 2 and five entries, indexes 4, 3
        // and 2 are freed.
        while (ctx->temporaries.size() > mark) {
            freeObject(ctx, ctx->temporaries.back());
            ctx->temporaries.pop_back();
        }
    }
};

ParseResult parseStatementMaybeRun(ParseState *ps, bool condition, bool checkSemicolon)
{
    // A branch that is not taken must still be read, since that is how the position gets past it.
    // Skip mode does this without running it, and putting the old mode back lets execution go on
    // behind the branch.
    if (ps->mode != RunModeSkip && !condition) {
        RunMode old = ps->mode;
        ps->mode = RunModeSkip;
        ParseResult r = parseStatement(ps, checkSemicolon);
        ps->mode = old;
        return r;
    }
    // The mode is not put back here: a break, continue, return or goto made by the statement has
    // to reach the caller through ps->mode.
    return parseStatement(ps, checkSemicolon);
}

RunMode parseBlock(ParseState *ps, bool absorbOpen, bool condition)
{
    // absorbOpen says whether the opening brace is still unread. The returned mode is the one in
    // force after the block, which is how a break or return inside it travels outwards.
    int64_t previous;
    int64_t scope = scopeBegin(ps, &previous);
    if (absorbOpen)
        expect(ps, TokLBrace, "'{' expected");
    if (ps->mode == RunModeSkip || !condition) {
        RunMode old = ps->mode;
        ps->mode = RunModeSkip;
        // A closing brace starts no statement, so parseStatement answers ParseResultError there
        // and leaves it unread for the expect below. End of input also stops the loop and then
        // fails in that expect.
        while (parseStatement(ps, true) == ParseResultOk) {
        }
        ps->mode = old;
    } else {
        // After a break, return or goto the loop carries on: the remaining statements are read in
        // the new mode, so that the position still arrives at the closing brace.
        while (parseStatement(ps, true) == ParseResultOk) {
        }
    }
    expect(ps, TokRBrace, "'}' expected");
    scopeEnd(ps, scope, previous);
    return ps->mode;
}

void parseArrayInitializer(ParseState *ps, Value *target, bool run);

// Assigns an initializer (an expression or a braced list) to a declared variable.
void parseInitializer(ParseState *ps, Variable *v, bool run)
{
    if (peekCode(ps) == TokLBrace) {
        // The list is assigned through a local Value, because an array of unstated size gets a new
        // type and new storage on the way. Without a variable the list is only read past.
        Value target = v ? variableValue(v) : Value();
        parseArrayInitializer(ps, v ? &target : nullptr, run && v);
        if (run && v) {
            // Type, address and hint belong together and are copied back as a set. For int a[] =
            // {1, 2, 3} the variable goes from an array of 0 to an array of 3 with its own object.
            v->type = target.type;
            v->addr = target.addr;
            v->hint = target.hint;
        }
        return;
    }
    Value value;
    RunMode old = ps->mode;
    // An initializer that is not to run, such as that of a static on a later visit, must still be
    // read up to the comma or semicolon behind it.
    if (!run)
        ps->mode = RunModeSkip;
    bool any = parseExpression(ps, &value);
    ps->mode = old;
    if (!any)
        programFail(ps, "expression expected");
    if (run && v) {
        Value target = variableValue(v);
        assignValue(ps, &target, &value, true, nullptr, 0, false);
        // an array of unstated size takes the size of its initializer
        if (target.type != v->type) {
            v->type = target.type;
            v->addr = target.addr;
            v->hint = target.hint;
        }
    }
}

// Counts the elements of a braced list without assigning.
int countInitializer(ParseState *ps)
{
    // Reads ahead on a copy of the parse state, so the caller's position stays at the opening
    // brace and the list can be read again for the assignment. Skip mode keeps the expressions
    // from taking effect twice.
    ParseState copy = *ps;
    copy.mode = RunModeSkip;
    getToken(&copy, true); // {
    int count = 0;
    int depth = 0;
    while (true) {
        const Token &t = getToken(&copy, true);
        // Without this test a list that lacks its closing brace would keep the loop going at the
        // end of the input.
        if (t.code == TokEOF)
            programFail(ps, "'}' expected");
        if (t.code == TokLBrace) {
            if (depth == 0)
                ++count;
            ++depth;
            continue;
        }
        if (t.code == TokRBrace) {
            if (depth == 0)
                break;
            --depth;
            continue;
        }
        if (depth == 0) {
            // The token just read begins an expression, so step back one and let parseExpression
            // take it whole. In {f(1, 2), 3} the comma inside the call is then not taken for a
            // separator, and the count is 2.
            copy.pos--;
            Value ignored;
            if (!parseExpression(&copy, &ignored))
                programFail(&copy, "expression expected");
            ++count;
            // Taking the separator here means that a trailing comma adds nothing: {1, 2,} counts
            // 2, as the next token is the closing brace at depth 0.
            if (peekCode(&copy) == TokComma)
                getToken(&copy, true);
        }
    }
    return count;
}

// Element storage for a (possibly re-sized) array variable.
void resizeUnstatedArray(ParseState *ps, Value *target, int count);

void parseArrayInitializer(ParseState *ps, Value *target, bool run)
{
    // Nested braces make this function call itself, so the depth of the list in the source sets
    // the depth of the host stack.
    checkHostStack(ps);
    PicocContext *ctx = ps->ctx;
    if (run) {
        if (target->type->kind != TypeArray)
            programFail(ps, "%t from array initializer", target->type);
        // Must come before the first element address is worked out, as it replaces the target's
        // storage. countInitializer leaves the opening brace unread, so the expect below still
        // finds it.
        if (target->type->arraySize == 0)
            resizeUnstatedArray(ps, target, countInitializer(ps));
    }
    expect(ps, TokLBrace, "'{' expected");
    // target is null when the list is only being read, so it may be looked at only under run.
    Type *elementType = run ? target->type->from : nullptr;
    // Counts entries of this list. A braced entry is measured in whole elements of the target, a
    // plain value in units of the inner type found below.
    int index = 0;
    while (peekCode(ps) != TokRBrace) {
        if (peekCode(ps) == TokLBrace) {
            if (run) {
                if (index >= target->type->arraySize)
                    programFail(ps, "too many array elements");
                // A view of one row inside the target's storage, with no object of its own. For
                // int m[2][3] the element is int[3] with 12 bytes, so the second inner list starts
                // at offset 12.
                Value sub;
                sub.type = elementType;
                sub.hasAddr = true;
                sub.writable = true;
                sub.addr = target->addr + uint32_t(index) * uint32_t(elementType->size);
                if (elementType->kind != TypeArray)
                    programFail(ps, "%t from array initializer", elementType);
                parseArrayInitializer(ps, &sub, true);
            } else {
                parseArrayInitializer(ps, nullptr, false);
            }
        } else {
            Value value;
            RunMode old = ps->mode;
            if (!run)
                ps->mode = RunModeSkip;
            bool any = parseExpression(ps, &value);
            ps->mode = old;
            if (!any)
                programFail(ps, "expression expected");
            if (run) {
                // the innermost element type, or a char array that a string fills
                Type *inner = target->type->from;
                // Plain values may fill a nested array without inner braces. For int m[2][3] the
                // walk ends at int with total 2 * 3 = 6, so the value at index 4 lands at offset
                // 16, which is m[1][1].
                int64_t total = target->type->arraySize;
                // The walk stops early at a char array when the value is a string. For char
                // n[2][4] = {"ab", "cd"} inner stays char[4] and total stays 2, so the second
                // string goes to offset 4.
                while (inner->kind == TypeArray &&
                       !(value.type == ctx->charPtrType && inner->from->kind == TypeChar &&
                         inner->kind == TypeArray && value.hasAddr == false)) {
                    total *= inner->arraySize;
                    inner = inner->from;
                }
                // Compared with total rather than with the size of the outer dimension, since
                // index counts inner units here. This has to hold before the address below is
                // formed.
                if (index >= total)
                    programFail(ps, "too many array elements");
                Value element;
                element.type = inner;
                element.hasAddr = true;
                element.writable = true;
                element.addr = target->addr + uint32_t(index) * uint32_t(inner->size);
                assignValue(ps, &element, &value, true, nullptr, 0, false);
            }
        }
        ++index;
        // Looks without consuming. A comma is then taken, while a closing brace is left for the
        // loop condition, which also lets a list end in a trailing comma.
        const Token &t = getToken(ps, false);
        if (t.code == TokComma)
            getToken(ps, true);
        else if (t.code != TokRBrace)
            programFail(ps, "comma expected");
    }
    getToken(ps, true);
}

void resizeUnstatedArray(ParseState *ps, Value *target, int count)
{
    // Gives the target an array type with the counted size and a fresh object to match. Three int
    // entries make int[3], so 12 bytes are allocated.
    PicocContext *ctx = ps->ctx;
    Type *sized = derivedType(ps, target->type->from, TypeArray, count, ctx->emptyName, true);
    MemObject *object = allocObject(ps, sized->size);
    if (ctx->topFrame)
        ctx->topFrame->objects.push_back(object); // globals keep it until cleanup
    // Address and hint must name the same new object, and the type must fit its size. The change
    // is made in the caller's Value; parseInitializer carries it over to the variable.
    target->type = sized;
    target->addr = object->base;
    target->hint = object;
}

void parseFunctionDefinition(ParseState *ps, Type *returnType, Name name);
void parseMacroDefinition(ParseState *ps);

// Returns whether a trailing semicolon is still to be checked.
bool parseDeclaration(ParseState *ps)
{
    PicocContext *ctx = ps->ctx;
    Type *basic = nullptr;
    bool isStatic = false;
    int frontStart = ps->pos;
    parseTypeFront(ps, &basic, &isStatic);
    // A declaration without a name is accepted if its type front contains one of the four words
    // tested below, as in struct s { int a; };. A bare int; fails with "identifier expected".
    bool bareAllowed = false;
    for (int i = frontStart; i < ps->pos; ++i) {
        uint8_t c = ps->stream->tokens[size_t(i)].code;
        if (c == TokVoid || c == TokEnum || c == TokStruct || c == TokUnion)
            bareAllowed = true;
    }
    do {
        // Each declarator starts again from basic, so in int *p, n; the star applies to p and n
        // stays an int.
        Type *type = nullptr;
        Name ident = nullptr;
        parseDeclarator(ps, basic, &type, &ident);
        if (ident == ctx->emptyName) {
            if (!bareAllowed)
                programFail(ps, "identifier expected");
            // In a do loop, continue goes to the condition, so a comma after the nameless
            // declarator is still looked at.
            continue;
        }
        if (peekCode(ps) == TokLParen) {
            // Returning false tells parseStatement not to ask for a semicolon, which a function
            // body does not have. The one behind a prototype is read next, as an empty statement.
            parseFunctionDefinition(ps, type, ident);
            return false;
        }
        if (type->kind == TypeVoid)
            programFail(ps, "can't define a void variable");
        Variable *v = nullptr;
        bool firstVisit = false;
        // Goto mode defines variables too: a jump may pass over declarations on its way to the
        // label, and the code behind the label must find their names. Their initializers do not
        // run, as those need RunModeRun.
        if (ps->mode == RunModeRun || ps->mode == RunModeGoto)
            v = defineForDeclaration(ps, ident, type, isStatic, &firstVisit);
        if (peekCode(ps) == TokAssign) {
            getToken(ps, true);
            // A static variable is initialized on its first visit alone and keeps its value on
            // later ones; the initializer is then just read past.
            bool run = ps->mode == RunModeRun && v && (!isStatic || firstVisit);
            parseInitializer(ps, run ? v : nullptr, run);
        }
    } while (peekCode(ps) == TokComma && (getToken(ps, true), true));
    return true;
}

void parseFunctionDefinition(ParseState *ps, Type *returnType, Name name)
{
    PicocContext *ctx = ps->ctx;
    // A frame exists while a function call is running, so a definition met at that time lies
    // inside a function body.
    if (ctx->topFrame)
        programFail(ps, "nested function definitions are not allowed");
    getToken(ps, true); // (
    // count the parameters: commas before the closing bracket, plus one
    int count = 0;
    {
        // Counting is done on a copy, so that ps still stands at the first parameter afterwards.
        ParseState copy = *ps;
        copy.mode = RunModeSkip;
        if (peekCode(&copy) != TokRParen) {
            count = 1;
            // Commas inside nested brackets do not separate parameters, and a closing round
            // bracket ends the list only at depth 0.
            int depth = 0;
            while (true) {
                const Token &t = getToken(&copy, true);
                if (t.code == TokEOF)
                    break;
                if (t.code == TokLParen || t.code == TokLBracket)
                    ++depth;
                else if ((t.code == TokRParen || t.code == TokRBracket) && depth > 0)
                    --depth;
                else if (t.code == TokRParen)
                    break;
                else if (t.code == TokComma && depth == 0)
                    ++count;
            }
        }
    }
    if (count > 16)
        programFail(ps, "too many parameters (%d allowed)", 16);
    auto f = std::make_shared<FunctionDef>();
    f->returnType = returnType;
    f->file = ps->file;
    for (int i = 0; i < count; ++i) {
        if (peekCode(ps) == TokEllipsis) {
            getToken(ps, true);
            f->varArgs = true;
            break;
        }
        Type *pt = nullptr;
        Name pn = nullptr;
        bool isStatic;
        parseType(ps, &pt, &pn, &isStatic);
        // parseType reports a missing type by a null pointer, which must be caught before the kind
        // is read.
        if (!pt)
            programFail(ps, "bad parameter");
        if (pt->kind == TypeVoid) {
            // (void)
        } else {
            // an array parameter is a pointer to its element, as in C
            if (pt->kind == TypeArray)
                pt = derivedType(ps, pt->from, TypePointer, 0, ctx->emptyName, true);
            f->paramTypes.push_back(pt);
            f->paramNames.push_back(pn);
        }
        const Token &t = getToken(ps, false);
        if (t.code == TokComma) {
            getToken(ps, true);
            continue;
        }
        if (t.code == TokRParen)
            break;
        // An ellipsis that follows a parameter without a comma is let through here and picked up
        // after the loop.
        if (t.code != TokEllipsis)
            programFail(ps, "bad parameter");
    }
    if (peekCode(ps) == TokEllipsis) {
        getToken(ps, true);
        f->varArgs = true;
    }
    // Taken from the collected types and not from count, which also includes void and the
    // ellipsis. For (char *s, ...) count is 2 but paramCount is 1 with varArgs set; for (void)
    // they are 1 and 0.
    f->paramCount = int(f->paramTypes.size());
    expect(ps, TokRParen, "')' expected");
    if (*name == "main") {
        if (returnType->kind != TypeInt && returnType->kind != TypeVoid)
            programFail(ps, "main() should return an int or void");
        // main takes either no parameters or two, of which the first must be an int.
        if (f->paramCount != 0 && (f->paramCount != 2 || f->paramTypes[0]->kind != TypeInt))
            programFail(ps, "bad parameters to main()");
    }
    if (peekCode(ps) == TokSemicolon) {
        // a prototype; the statement reads the semicolon
    } else {
        if (peekCode(ps) != TokLBrace)
            programFail(ps, "bad function definition");
        // Points at the opening brace, so that reading can start there with the whole block as one
        // statement. Skip mode then carries the position past the body without running it.
        f->bodyPos = ps->pos;
        RunMode old = ps->mode;
        ps->mode = RunModeSkip;
        ParseResult r = parseStatement(ps, true);
        ps->mode = old;
        if (r != ParseResultOk)
            programFail(ps, "function definition expected");
        // The function shares ownership of the token stream, which keeps bodyPos usable after
        // parseSource has let go of its own reference. A null body marks a prototype in the check
        // below.
        f->body = ps->stream->shared_from_this();
    }
    Variable *existing = ctx->globals.find(name);
    if (existing) {
        // A bare prototype, with neither body nor routine, gives way to the new entry. A second
        // definition, or a variable of the same name, ends in the failure below.
        if (existing->function && !existing->function->body && !existing->function->routine) {
            releaseVariable(ctx, ctx->globals.remove(name));
        } else if (existing->function && f->body == nullptr) {
            return; // a prototype after the definition
        } else {
            programFail(ps, "'%s' is already defined", name->c_str());
        }
    }
    account(ctx, sizeof(Variable), ps);
    auto *v = new Variable();
    v->name = name;
    v->type = &ctx->functionType;
    v->writable = false;
    v->function = f;
    v->declStream = ps->stream->id;
    v->declToken = ps->pos;
    ctx->globals.add(v);
}

void parseMacroDefinition(ParseState *ps)
{
    PicocContext *ctx = ps->ctx;
    const Token &n = getToken(ps, true);
    if (n.code != TokIdent)
        programFail(ps, "identifier expected");
    Name name = n.name;
    // Index of the name token. Together with the stream id it identifies this very #define when it
    // is read again.
    int declToken = ps->pos - 1;
    auto m = std::make_shared<MacroDef>();
    // Only this token opens a parameter list. A body that begins with TokLParen leaves the macro
    // without parameters and not function-like.
    if (peekCode(ps) == TokOpenMacroBracket) {
        getToken(ps, true);
        m->functionLike = true;
        if (peekCode(ps) != TokRParen) {
            while (true) {
                const Token &p = getToken(ps, true);
                if (p.code != TokIdent)
                    programFail(ps, "identifier expected");
                m->params.push_back(p.name);
                const Token &sep = getToken(ps, true);
                if (sep.code == TokRParen)
                    break;
                if (sep.code == TokEndOfLine || sep.code == TokEOF)
                    programFail(ps, "close bracket expected");
                if (sep.code != TokComma)
                    programFail(ps, "comma expected");
                if (m->params.size() > 16)
                    programFail(ps, "too many parameters (%d allowed)", 16);
            }
        } else {
            getToken(ps, true);
        }
    }
    // The body is not copied: the macro keeps an index into the stream, and the reference in
    // m->body keeps that stream alive.
    m->start = ps->pos;
    m->file = ps->file;
    // the body runs to the end of the line
    while (true) {
        // Looks at the stored tokens directly, because the end of the line is what bounds the
        // body.
        const Token &t = ps->stream->tokens[size_t(ps->pos)];
        if (t.code == TokEndOfLine || t.code == TokEOF)
            break;
        ps->pos++;
    }
    // The end of line is stepped over, but an end of input stays in place for parseStatement to
    // report.
    if (ps->stream->tokens[size_t(ps->pos)].code == TokEndOfLine)
        ps->pos++;
    // a #define read again (in a loop or a function body) keeps its first definition
    if (Variable *existing = ctx->globals.find(name)) {
        // Any other global of that name is an error, even a macro with the same body, since its
        // stream or token index differs.
        if (existing->macro && existing->declStream == ps->stream->id && existing->declToken == declToken)
            return;
        programFail(ps, "'%s' is already defined", name->c_str());
    }
    StreamRef body = ps->stream->shared_from_this();
    m->body = body;
    account(ctx, sizeof(Variable), ps);
    auto *v = new Variable();
    v->name = name;
    v->type = &ctx->macroType;
    v->writable = false;
    v->macro = m;
    v->declStream = ps->stream->id;
    v->declToken = declToken;
    ctx->globals.add(v);
}

void parseTypedef(ParseState *ps)
{
    Type *type = nullptr;
    Name ident = nullptr;
    bool isStatic;
    parseType(ps, &type, &ident, &isStatic);
    if (!type || ident == ps->ctx->emptyName)
        programFail(ps, "identifier expected");
    if (ps->mode == RunModeRun) {
        // A typedef is stored as a variable whose type is typeType. That kind is what
        // parseStatement, isTypeToken and parseTypeFront test to tell a type name from an ordinary
        // one.
        Variable *v = defineVariable(ps, ident, &ps->ctx->typeType, false);
        v->typedefType = type;
    }
}

void parseReturn(ParseState *ps)
{
    PicocContext *ctx = ps->ctx;
    if (ps->mode == RunModeRun) {
        Frame *frame = ctx->topFrame;
        // Without a frame the return stands at the top level and ends the program with its value
        // as the exit code. exitInterpreter must not come back, as the frame is used right after
        // it.
        if (!frame || frame->returnType->kind != TypeVoid) {
            Value value;
            if (!parseExpression(ps, &value))
                programFail(ps, "value required in return");
            if (!frame)
                exitInterpreter(ctx, valueInt(ps, value));
            assignValue(ps, frame->returnValue, &value, true, nullptr, 0, false);
        } else {
            Value value;
            // Tries to read an expression just to detect one: return; finds none and passes.
            if (parseExpression(ps, &value))
                programFail(ps, "value in return from a void function");
        }
        // Loops go on only in RunModeRun, so this mode makes them stop while the rest of their
        // text is read without being run.
        ps->mode = RunModeReturn;
    } else {
        Value ignored;
        parseExpression(ps, &ignored);
    }
}

void parseFor(ParseState *ps)
{
    // The first pass reads the header in source order, skips the step and runs the body once;
    // later rounds jump between the saved positions. The scope opens before the first clause, so a
    // variable declared there ends with the loop.
    int64_t previous;
    int64_t scope = scopeBegin(ps, &previous);
    expect(ps, TokLParen, "'(' expected");
    if (parseStatement(ps, true) != ParseResultOk)
        programFail(ps, "statement expected");
    SavedPosition conditionPos = save(ps);
    // Stays true when the condition is left out, which makes for (;;) loop until something in the
    // body changes the mode.
    bool condition = true;
    if (peekCode(ps) != TokSemicolon)
        condition = parseIntegerExpression(ps, ps->mode == RunModeRun) != 0;
    expect(ps, TokSemicolon, "';' expected");
    SavedPosition stepPos = save(ps);
    {
        // The step stands before the body in the text but must run after it, so it is skipped now
        // and run later from stepPos.
        RunMode old = ps->mode;
        ps->mode = RunModeSkip;
        Value ignored;
        parseExpression(ps, &ignored);
        ps->mode = old;
    }
    expect(ps, TokRParen, "')' expected");
    SavedPosition bodyPos = save(ps);
    // Tells a break or continue made by this body from one already pending when the loop was
    // reached. A pending one belongs to an outer loop and must stay in force.
    RunMode before = ps->mode;
    if (parseStatementMaybeRun(ps, condition, true) != ParseResultOk)
        programFail(ps, "statement expected");
    if (ps->mode == RunModeContinue && before == RunModeRun)
        ps->mode = RunModeRun;
    // The end of the loop's text. The last thing read may be the condition, so the position has to
    // be set back here before leaving.
    SavedPosition after = save(ps);
    // For (i = 0; i < 3; i++) the first pass has run the body with 0. This loop steps to 1 and 2,
    // runs the body for each, and stops when the step gives 3: three runs in all.
    while (condition && ps->mode == RunModeRun) {
        restore(ps, stepPos);
        {
            // The step is not a statement, so without its own mark its temporaries would pile up
            // over the rounds until the whole for statement ends.
            TemporaryMark temps(ps->ctx);
            Value ignored;
            parseExpression(ps, &ignored);
        }
        restore(ps, conditionPos);
        if (peekCode(ps) != TokSemicolon)
            condition = parseIntegerExpression(ps, true) != 0;
        if (condition) {
            restore(ps, bodyPos);
            parseStatement(ps, true);
            if (ps->mode == RunModeContinue)
                ps->mode = RunModeRun;
        }
    }
    if (ps->mode == RunModeBreak && before == RunModeRun)
        ps->mode = RunModeRun;
    scopeEnd(ps, scope, previous);
    restore(ps, after);
}

} // namespace

ParseResult parseStatement(ParseState *ps, bool checkTrailingSemicolon)
{
    // Reads one statement and runs it if the mode says so. Jumps are made by changing ps->mode,
    // not by the result: ParseResultError just means that no statement starts here, which is how
    // parseBlock finds its closing brace.
    PicocContext *ctx = ps->ctx;
    countStatement(ps);
    checkHostStack(ps);
    TemporaryMark temps(ctx);
    SavedPosition start = save(ps);
    const Token &t = getToken(ps, true);
    switch (t.code) {
    case TokEOF:
        return ParseResultEOF;

    case TokIdent: {
        Variable *v = lookupVariable(ctx, t.name);
        if (v && v->type->kind == TypeType) {
            restore(ps, start);
            parseDeclaration(ps);
            return ParseResultOk;
        }
        // A name counts as a label only if no variable has it. The label ends a goto that is
        // looking for it, and it returns at once because no semicolon follows a label.
        if (!v && peekCode(ps) == TokColon) {
            getToken(ps, true);
            if (ps->mode == RunModeGoto && ps->searchLabel == t.name)
                ps->mode = RunModeRun;
            return ParseResultOk;
        }
        restore(ps, start);
        Value value;
        parseExpression(ps, &value);
        break;
    }

    case TokAmp:
    case TokStar:
    case TokIncr:
    case TokDecr:
    case TokLParen: {
        restore(ps, start);
        Value value;
        parseExpression(ps, &value);
        break;
    }

    case TokLBrace:
        parseBlock(ps, false, true);
        checkTrailingSemicolon = false;
        break;

    case TokIf: {
        expect(ps, TokLParen, "'(' expected");
        bool condition = parseIntegerExpression(ps, ps->mode == RunModeRun) != 0;
        expect(ps, TokRParen, "')' expected");
        // Both branches are read in turn and at most one is run. If the first one sets a break,
        // the else part is read in skip mode and the break is still pending afterwards.
        if (parseStatementMaybeRun(ps, condition, true) != ParseResultOk)
            programFail(ps, "statement expected");
        if (peekCode(ps) == TokElse) {
            getToken(ps, true);
            if (parseStatementMaybeRun(ps, !condition, true) != ParseResultOk)
                programFail(ps, "statement expected");
        }
        checkTrailingSemicolon = false;
        break;
    }

    case TokWhile: {
        expect(ps, TokLParen, "'(' expected");
        SavedPosition conditionPos = save(ps);
        RunMode before = ps->mode;
        bool condition;
        do {
            // Has no effect in the first round. When the condition turns false the body is read
            // once more in skip mode, which leaves the position behind the loop: with n counting
            // down from 2, while (n) runs twice and skips once.
            restore(ps, conditionPos);
            condition = parseIntegerExpression(ps, ps->mode == RunModeRun) != 0;
            expect(ps, TokRParen, "')' expected");
            if (parseStatementMaybeRun(ps, condition, true) != ParseResultOk)
                programFail(ps, "statement expected");
            if (ps->mode == RunModeContinue)
                ps->mode = before;
        } while (ps->mode == RunModeRun && condition);
        // before is the mode on entry. Setting it back ends a break of this loop, yet keeps one
        // that was already pending from outside.
        if (ps->mode == RunModeBreak)
            ps->mode = before;
        checkTrailingSemicolon = false;
        break;
    }

    case TokDo: {
        SavedPosition bodyPos = save(ps);
        RunMode before = ps->mode;
        bool condition;
        do {
            restore(ps, bodyPos);
            if (parseStatement(ps, true) != ParseResultOk)
                programFail(ps, "statement expected");
            // Done before the condition is read, so that a continue still has the condition
            // evaluated. After a break the condition is merely read past, to get to the closing
            // semicolon.
            if (ps->mode == RunModeContinue)
                ps->mode = before;
            expect(ps, TokWhile, "'while' expected");
            expect(ps, TokLParen, "'(' expected");
            condition = parseIntegerExpression(ps, ps->mode == RunModeRun) != 0;
            expect(ps, TokRParen, "')' expected");
        } while (condition && ps->mode == RunModeRun);
        if (ps->mode == RunModeBreak)
            ps->mode = before;
        break;
    }

    case TokFor:
        parseFor(ps);
        checkTrailingSemicolon = false;
        break;

    case TokSwitch: {
        expect(ps, TokLParen, "'(' expected");
        int32_t value = parseIntegerExpression(ps, ps->mode == RunModeRun);
        expect(ps, TokRParen, "')' expected");
        if (peekCode(ps) != TokLBrace)
            programFail(ps, "'{' expected");
        getToken(ps, true);
        RunMode old = ps->mode;
        // A switch nested in the body overwrites searchCase, so the outer value is kept and put
        // back at the end.
        int32_t oldCase = ps->searchCase;
        if (old == RunModeRun) {
            // While searching, statements of the body are read without being run until a matching
            // case or a default sets RunModeRun.
            ps->mode = RunModeCaseSearch;
            ps->searchCase = value;
        }
        parseBlock(ps, false, old != RunModeSkip && old != RunModeReturn);
        // These three modes mean a break, no matching label, and running off the end. Return,
        // continue and goto are left in force, as they concern the code around the switch.
        if (old == RunModeRun &&
            (ps->mode == RunModeBreak || ps->mode == RunModeCaseSearch || ps->mode == RunModeRun))
            ps->mode = old;
        ps->searchCase = oldCase;
        checkTrailingSemicolon = false;
        break;
    }

    case TokCase: {
        if (ps->mode == RunModeCaseSearch) {
            // The label has to be evaluated, so the mode is Run for just that expression. With
            // value 2, case 1 goes back to searching and case 2 starts running.
            ps->mode = RunModeRun;
            int32_t value = parseIntegerExpression(ps, true);
            ps->mode = value == ps->searchCase ? RunModeRun : RunModeCaseSearch;
        } else {
            // Once a label has matched, later ones are only read past, which gives the usual fall
            // through until a break.
            parseIntegerExpression(ps, false);
        }
        expect(ps, TokColon, "':' expected");
        checkTrailingSemicolon = false;
        break;
    }

    case TokDefault:
        expect(ps, TokColon, "':' expected");
        // Still searching here means that no case above has matched.
        if (ps->mode == RunModeCaseSearch)
            ps->mode = RunModeRun;
        checkTrailingSemicolon = false;
        break;

    case TokBreak:
        if (ps->mode == RunModeRun)
            ps->mode = RunModeBreak;
        break;

    case TokContinue:
        if (ps->mode == RunModeRun)
            ps->mode = RunModeContinue;
        break;

    case TokGoto: {
        const Token &label = getToken(ps, true);
        if (label.code != TokIdent)
            programFail(ps, "identifier expected");
        if (ps->mode == RunModeRun) {
            ps->searchLabel = label.name;
            ps->mode = RunModeGoto;
        }
        break;
    }

    case TokReturn:
        parseReturn(ps);
        break;

    case TokInt:
    case TokChar:
    case TokFloat:
    case TokDouble:
    case TokVoid:
    case TokEnum:
    case TokLong:
    case TokSigned:
    case TokShort:
    case TokStatic:
    case TokAuto:
    case TokRegister:
    case TokExtern:
    case TokStruct:
    case TokUnion:
    case TokUnsigned:
        restore(ps, start);
        // parseDeclaration stands first in the && because it has to be called even when no
        // semicolon check is wanted.
        checkTrailingSemicolon = parseDeclaration(ps) && checkTrailingSemicolon;
        break;

    case TokTypedef:
        parseTypedef(ps);
        break;

    case TokHashDefine:
        parseMacroDefinition(ps);
        checkTrailingSemicolon = false;
        break;

    case TokHashInclude: {
        const Token &name = getToken(ps, true);
        if (name.code != TokStrConst)
            programFail(ps, "\"filename.h\" expected");
        includeHeader(ps, intern(ctx, readCString(ps, name.addr)));
        checkTrailingSemicolon = false;
        break;
    }

    case TokDelete: {
        const Token &name = getToken(ps, true);
        if (name.code != TokIdent)
            programFail(ps, "identifier expected");
        if (ps->mode == RunModeRun) {
            Variable *v = ctx->globals.remove(name.name);
            if (!v)
                programFail(ps, "'%s' is not defined", name.name->c_str());
            // The variable is taken out of the table first, so the table holds no pointer to it
            // when it is released.
            releaseVariable(ctx, v);
        }
        break;
    }

    case TokSemicolon:
        checkTrailingSemicolon = false;
        break;

    default:
        // Leaves the token unread for the caller: parseBlock expects a brace there, and
        // parseSource takes the place of its error message from it.
        restore(ps, start);
        return ParseResultError;
    }
    if (checkTrailingSemicolon)
        expect(ps, TokSemicolon, "';' expected");
    return ParseResultOk;
}

void parseLibraryPrototype(ParseState *ps)
{
    parseDeclaration(ps);
}

int parseSource(PicocContext *ctx, Name file, const std::string &source, bool run, bool releaseNow,
                int statementLimit)
{
    StreamRef stream = tokenize(ctx, file, source, nullptr);
    // With releaseNow set, the local reference goes at return, and the stream then lives on
    // through the functions and macros that were defined in it.
    if (!releaseNow)
        ctx->kept.push_back(stream);
    ParseState ps;
    initParser(&ps, ctx, stream.get(), run);
    int count = 0;
    ParseResult r;
    do {
        r = parseStatement(&ps, true);
        // A limit of zero or less means no limit; count then stays 0, and 0 is returned.
        if (statementLimit > 0) {
            if (count >= statementLimit)
                break;
            ++count;
        }
    } while (r == ParseResultOk);
    if (r == ParseResultError) {
        // parseStatement has put the position back to the token it could not use, so that token
        // gives the line and column for the message. A stray closing brace at the top level ends
        // up here.
        const Token &at = ps.stream->tokens[size_t(ps.pos)];
        ps.line = at.line;
        ps.column = at.column;
        programFail(&ps, "parse error");
    }
    return count;
}
