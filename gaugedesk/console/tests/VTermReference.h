// libvterm as a reference terminal: same bytes in, cells, cursor and replies out.
#pragma once

#include <vterm.h>

#include <string>

class VTermReference
{
public:
    VTermReference(int columns, int rows) : vt_(vterm_new(rows, columns))
    {
        vterm_set_utf8(vt_, 0);
        vterm_output_set_callback(vt_, &VTermReference::output, this);
        screen_ = vterm_obtain_screen(vt_);
        state_ = vterm_obtain_state(vt_);
        vterm_screen_reset(screen_, 1);
        // New-line mode: LF also returns the carriage, as the console does.
        write("\033[20h");
    }
    ~VTermReference() { vterm_free(vt_); }
    VTermReference(const VTermReference &) = delete;
    VTermReference &operator=(const VTermReference &) = delete;

    void write(const std::string &bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    void write(const char *bytes, size_t len) { vterm_input_write(vt_, bytes, len); }

    VTermScreenCell cell(int column, int row) const
    {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
        return c;
    }
    VTermPos cursor() const
    {
        VTermPos pos{};
        vterm_state_get_cursorpos(state_, &pos);
        return pos;
    }
    // Bytes the terminal sent back, taken.
    std::string takeReplies()
    {
        std::string out;
        out.swap(replies_);
        return out;
    }

private:
    static void output(const char *s, size_t len, void *user)
    {
        static_cast<VTermReference *>(user)->replies_.append(s, len);
    }

    VTerm *vt_;
    VTermScreen *screen_ = nullptr;
    VTermState *state_ = nullptr;
    std::string replies_;
};
