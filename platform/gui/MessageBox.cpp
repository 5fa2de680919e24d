#include "MessageBox.h"

#include <utility>

namespace kelvane::platform {

namespace {
MessageAnswerer& answerer()
{
    static MessageAnswerer instance;
    return instance;
}
} // namespace

QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                                        QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    if (answerer())
        return answerer()(MessageRequest{caption, text, icon, buttons});
    QMessageBox box(icon, caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void SetMessageAnswerer(MessageAnswerer a)
{
    answerer() = std::move(a);
}

} // namespace kelvane::platform
