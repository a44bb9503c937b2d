// The few controls the mail windows need beyond the window layer's own: a
// multi-line text box, a progress bar and a sunken static text.
#pragma once

#include <string>
#include <vector>

#include "ui/Controls.h"

namespace kq {

// A multi-line edit with both scroll bars; its lines are split at CR LF.
class TMemo : public TControl {
public:
    TMemo(TWinControl* parent, int left, int top, int width, int height);
    std::vector<std::string> Lines() const;
};

class TProgressBar : public TControl {
public:
    TProgressBar(TWinControl* parent, int left, int top, int width, int height, int maximum = 100);
    int Max() const { return max_; }
    int Position() const;
    void SetPosition(int position);

private:
    int max_;
};

// A one-line text with a sunken border that keeps its size.
class TStaticText : public TControl {
public:
    TStaticText(TWinControl* parent, const std::string& caption, int left, int top, int width, int height);
};

}  // namespace kq
