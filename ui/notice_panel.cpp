#include "ui/notice_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/control_table.h"

namespace turnova::ui {

namespace {

// The middle of the window, in twips: right of the left deck's lamps, left of the right deck's,
// from the top of the first row of effect buttons to the foot of the pan row.
constexpr int kLeftTwips = 3810;
constexpr int kTopTwips = 3390;
constexpr int kWidthTwips = 4740;
constexpr int kHeightTwips = 2070;
// Paragraph break between two messages shown at once.
constexpr const char* kBetweenMessages = "\n\n";

}  // namespace

QRect NoticePanel::place() {
    return {toPixels(kLeftTwips), toPixels(kTopTwips), toPixels(kWidthTwips), toPixels(kHeightTwips)};
}

NoticePanel::NoticePanel(QWidget* window) : QFrame(window), label_(new QLabel), ok_(new QPushButton("OK")) {
    setObjectName("NoticePanel");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setGeometry(place());
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new QScrollArea;
    scroll->setWidget(label_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Outside a dialog a button clicks on Return only when asked to.
    ok_->setAutoDefault(true);
    connect(ok_, &QPushButton::clicked, this, [this] {
        hide();
        label_->clear();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);
    hide();
}

void NoticePanel::tell(const QString& message) {
    const QString shown = label_->text();
    if (!shown.split(kBetweenMessages).contains(message))
        label_->setText(shown.isEmpty() ? message : shown + kBetweenMessages + message);
    show();
    raise();
    if (QApplication::activeWindow()) ok_->setFocus(Qt::OtherFocusReason);
}

QString NoticePanel::text() const { return label_->text(); }

}  // namespace turnova::ui
