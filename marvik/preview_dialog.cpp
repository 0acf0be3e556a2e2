/*
 * Shows the original picture beside its lossy version and lets the user try qualities before a run
 * uses one. A move of the quality bar restarts a short timer; when it fires, the dialog asks the
 * main window for a view, and that window's lossyViewEnded signal brings the dialog back to read
 * the shared PreviewViews. One request runs at a time, guarded by the busy flag and the last
 * position asked for, and a position chosen meanwhile is rendered afterwards. Closing by button,
 * key or title bar leads to one finish step, which hands the outcome to the main window once.
 */
#include "marvik/preview_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "marvik/main_window.h"
#include "marvik/named_widgets.h"
#include "marvik/settings_panel.h"

namespace {

constexpr int button_min_width = 80;
// The first size, and the smallest the dialog can be made.
constexpr int dialog_width = 946;
constexpr int dialog_height = 710;
constexpr int dialog_min_width = 560;
constexpr int dialog_min_height = 380;
constexpr int status_panel_width = 200;
// A picture at least this wide or high opens the dialog maximized.
constexpr int maximize_width = 850;
constexpr int maximize_height = 540;
// The quality bar renders once it has rested this long.
constexpr int render_delay_ms = 400;

}  // namespace

// The label is the scroll area's only widget. While it is resizable it fills the viewport, so a
// fitted picture is centred in it.
PicturePane::PicturePane(const char* name, QWidget* parent) : QScrollArea(parent) {
    setObjectName(QString::fromLatin1(name));
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::StyledPanel);
    label_ = new QLabel(this);
    label_->setAlignment(Qt::AlignCenter);
    setWidget(label_);
    setWidgetResizable(true);
}

// Keeps the full picture, so that each redraw scales from it and repeated resizing does not add up
// losses.
void PicturePane::set_picture(const QPixmap& picture) {
    picture_ = picture;
    redraw();
}

// Resizing by the scroll area must be off at actual size, or the label would not keep the
// picture's size for scrolling. It is switched before redraw, which sizes the label itself in that
// mode.
void PicturePane::set_actual_size(bool actual) {
    actual_ = actual;
    setWidgetResizable(!actual);
    redraw();
}

// Measured in device-independent pixels: a pixmap 1000 pixels wide with a ratio of 2 counts as
// 500.
QSize PicturePane::drawn_size() const {
    return label_->pixmap().deviceIndependentSize().toSize();
}

void PicturePane::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    redraw();
}

void PicturePane::redraw() {
    if (picture_.isNull()) {
        label_->clear();
        return;
    }
    if (actual_) {
        label_->setPixmap(picture_);
        // With automatic resizing off, nothing else gives the label the size of its new picture.
        label_->adjustSize();
        return;
    }
    // Fitted with its proportions, smoothly filtered, and never larger
    // than the picture itself.
    const QSize box = viewport()->size();
    // A viewport without area cannot hold a scaled picture; the next resize draws again.
    if (box.width() < 1 || box.height() < 1) return;
    const qreal ratio = devicePixelRatioF();
    // The target is in device-independent pixels. In a box of 500x400, a picture of 2000x1000
    // becomes 500x250, while one of 300x200 stays as it is.
    QSize target = picture_.size();
    if (target.width() > box.width() || target.height() > box.height())
        target = target.scaled(box, Qt::KeepAspectRatio);
    // Scaled to device pixels and then marked with the ratio: at ratio 2 a target of 500x250 is
    // drawn with 1000x500 pixels yet takes up 500x250 in the layout.
    QPixmap scaled = picture_.scaled(target * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    label_->setPixmap(scaled);
}

PreviewDialog::PreviewDialog(MainWindow* main_window, int quality_position)
    : QDialog(main_window), main_window_(main_window) {
    setObjectName(QStringLiteral("preview_dialog"));
    setWindowTitle(tr("预览"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(dialog_width, dialog_height);
    setMinimumSize(dialog_min_width, dialog_min_height);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 0);

    outer->addLayout(create_views(), 1);
    outer->addLayout(create_controls());
    // Set before the bar is connected to the timer, so the starting position does not schedule a
    // render; open_views asks for the first one.
    quality_->setValue(quality_position);

    status_bar_ = make_status_bar(status_panel_width, &status_label_, this);
    outer->addWidget(status_bar_);

    // No button is a default button: Enter does nothing by surprise.
    for (QPushButton* button : {zoom_button_, ok_button_, cancel_button_}) button->setAutoDefault(false);

    render_timer_ = new QTimer(this);
    render_timer_->setSingleShot(true);
    render_timer_->setInterval(render_delay_ms);
    connect(render_timer_, &QTimer::timeout, this, &PreviewDialog::render_lossy);
    // Starting a running timer restarts it: moves at 0, 200 and 300 ms give one render, at about
    // 700 ms.
    connect(quality_, &QSlider::valueChanged, render_timer_, qOverload<>(&QTimer::start));
    connect(zoom_button_, &QPushButton::toggled, this, [this](bool actual) {
        original_pane_->set_actual_size(actual);
        lossy_pane_->set_actual_size(actual);
    });
    connect(ok_button_, &QPushButton::clicked, this, &PreviewDialog::apply);
    connect(cancel_button_, &QPushButton::clicked, this, &PreviewDialog::cancel);
    connect(main_window, &MainWindow::lossyViewEnded, this, &PreviewDialog::lossy_rendered);
}

QGridLayout* PreviewDialog::create_views() {
    auto* views = new QGridLayout;
    original_caption_ = new QLabel(this);
    original_caption_->setObjectName(QStringLiteral("original_caption"));
    lossy_caption_ = new QLabel(this);
    lossy_caption_->setObjectName(QStringLiteral("lossy_caption"));
    // A long caption is cut, never a reason for a wider dialog.
    for (QLabel* caption : {original_caption_, lossy_caption_})
        caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    original_pane_ = new PicturePane("original_view", this);
    original_pane_->setAccessibleName(tr("原始"));
    lossy_pane_ = new PicturePane("lossy_view", this);
    lossy_pane_->setAccessibleName(tr("有损"));
    views->addWidget(original_caption_, 0, 0);
    views->addWidget(lossy_caption_, 0, 1);
    views->addWidget(original_pane_, 1, 0);
    views->addWidget(lossy_pane_, 1, 1);
    views->setRowStretch(1, 1);
    // At 1:1 both sides scroll together.
    for (auto [from, to] : {std::pair{original_pane_, lossy_pane_}, std::pair{lossy_pane_, original_pane_}}) {
        // The two directions do not chase each other, because a scroll bar emits valueChanged only
        // when its value really changes.
        connect(from->horizontalScrollBar(), &QScrollBar::valueChanged, to->horizontalScrollBar(),
                &QScrollBar::setValue);
        connect(from->verticalScrollBar(), &QScrollBar::valueChanged, to->verticalScrollBar(),
                &QScrollBar::setValue);
    }

    return views;
}

QHBoxLayout* PreviewDialog::create_controls() {
    auto* controls = new QHBoxLayout;
    auto* quality_label = new QLabel(tr("质量因子"), this);
    quality_label->setObjectName(QStringLiteral("quality_label"));
    quality_ = new QSlider(Qt::Horizontal, this);
    quality_->setObjectName(QStringLiteral("preview_quality"));
    quality_->setAccessibleName(tr("质量因子"));
    // The bar holds positions, not qualities; SettingsPanel::quality_of turns a position into the
    // quality that is shown.
    quality_->setRange(0, SettingsPanel::quality_positions - 1);
    quality_->setPageStep(1);
    quality_->setTickPosition(QSlider::TicksBelow);
    quality_->setMinimumWidth(100);
    quality_label->setBuddy(quality_);
    // The quality the bar's position sends, beside the bar.
    quality_value_ = new QLabel(this);
    quality_value_->setObjectName(QStringLiteral("preview_quality_value"));
    // Room for four digits is reserved, so the bar keeps its width as the number changes.
    quality_value_->setMinimumWidth(quality_value_->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    quality_value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto show_quality = [this](int position) {
        quality_value_->setText(QLocale().toString(SettingsPanel::quality_of(position)));
    };
    // Called once directly, since the signal comes only on a change: a dialog opened at position 0
    // would otherwise show no number.
    show_quality(quality_->value());
    connect(quality_, &QSlider::valueChanged, this, show_quality);
    busy_indicator_ = new QProgressBar(this);
    busy_indicator_->setObjectName(QStringLiteral("busy_indicator"));
    busy_indicator_->setAccessibleName(tr("正在生成预览"));
    // An empty range makes Qt show a moving bar without a percentage, as the engine's progress is
    // not known here.
    busy_indicator_->setRange(0, 0);
    busy_indicator_->setTextVisible(false);
    busy_indicator_->setMaximumWidth(80);
    busy_indicator_->setVisible(false);
    zoom_button_ = make_button(tr("1:1"), "zoom_button", 48, this);
    zoom_button_->setCheckable(true);
    zoom_button_->setToolTip(tr("以实际大小显示两幅图像"));
    ok_button_ = make_button(tr("确定"), "ok_button", button_min_width, this);
    ok_button_->setToolTip(tr("使用此质量进行优化"));
    cancel_button_ = make_button(tr("取消"), "cancel_button", button_min_width, this);
    controls->addWidget(quality_label);
    controls->addWidget(quality_, 1);
    controls->addWidget(quality_value_);
    controls->addWidget(busy_indicator_);
    controls->addSpacing(8);
    controls->addWidget(zoom_button_);
    controls->addStretch(0);
    controls->addWidget(ok_button_);
    controls->addWidget(cancel_button_);
    return controls;
}

// One side is enough: 900x100 opens maximized, 849x539 does not.
bool PreviewDialog::opens_maximized(const QSize& picture) {
    return picture.width() >= maximize_width || picture.height() >= maximize_height;
}

// Expects the main window to have filled the original view and its size already. The window state
// is set before showing, so the dialog comes up maximized at once.
void PreviewDialog::open_views() {
    const MainWindow::PreviewViews& views = main_window_->preview_views();
    original_pane_->set_picture(views.original);
    show_sizes();
    if (opens_maximized(views.original.size())) setWindowState(Qt::WindowMaximized);
    // Modal without a nested event loop.
    QDialog::show();
    render_lossy();
}

void PreviewDialog::set_busy(bool busy) {
    busy_ = busy;
    busy_indicator_->setVisible(busy);
}

// Reached from the timer, from F1, on opening and after a finished view. Stopping the timer keeps
// a pending timeout from repeating a render asked for early.
void PreviewDialog::render_lossy() {
    if (closing_) return;
    render_timer_->stop();
    // One request at a time: a move while a view renders renders again
    // once it is done.
    if (busy_ || quality_->value() == rendered_position_) return;
    // The flag and the position must be set before the main window is called: if the file is gone
    // it emits lossyViewEnded within that call, and lossy_rendered ignores the signal unless busy.
    set_busy(true);
    rendered_position_ = quality_->value();
    lossy_caption_->setText(
        tr("有损 (质量 %1) - 正在生成…").arg(SettingsPanel::quality_of(rendered_position_)));
    main_window_->render_lossy_view(rendered_position_);
}

void PreviewDialog::lossy_rendered() {
    // Ending a request while the dialog closes emits the same signal; it must not touch the panes
    // or start another render.
    if (closing_ || !busy_) return;
    // Cleared first, because show_sizes shows no result while busy and render_lossy would refuse
    // the next request.
    set_busy(false);
    const MainWindow::PreviewViews& views = main_window_->preview_views();
    if (views.file_missing) {
        // Nothing rendered: another quality may be tried once the file is back.
        rendered_position_ = -1;
        status_label_->setText(main_window_->message_text(Message::error));
        return;
    }
    lossy_pane_->set_picture(views.lossy);
    show_sizes();
    // Catches up with a move made during the render: if position 3 was rendering and the bar now
    // stands at 5, the timer's call was turned away, so 5 is asked for here.
    if (quality_->value() != rendered_position_) render_lossy();
}

void PreviewDialog::show_sizes() {
    const MainWindow::PreviewViews& views = main_window_->preview_views();
    original_caption_->setText(tr("原始 - %1").arg(MainWindow::format_size(views.original_size)));
    // While a view renders, the lossy caption keeps the progress text set by render_lossy.
    if (rendered_position_ < 0 || busy_) {
        if (!busy_) lossy_caption_->setText(tr("有损"));
        status_label_->clear();
        return;
    }
    const int quality = SettingsPanel::quality_of(rendered_position_);
    if (views.lossy_size == 0) {
        // No lossy result at this quality: a run would keep the file as
        // it is, or take only the lossless road.
        lossy_caption_->setText(tr("有损 (质量 %1) - 没有结果").arg(quality));
        status_label_->setText(tr("  此质量没有有损结果 "));
        return;
    }
    lossy_caption_->setText(
        tr("有损 (质量 %1) - %2").arg(quality).arg(MainWindow::format_size(views.lossy_size)));
    // Converted before subtracting, since unsigned sizes would wrap when the lossy file is larger.
    // From 1000 bytes, 250 gives 75 and 1100 gives -10; an empty original gives 0 instead of a
    // division by zero.
    const double saved =
        views.original_size == 0
            ? 0
            : (static_cast<double>(views.original_size) - static_cast<double>(views.lossy_size)) * 100.0 /
                  static_cast<double>(views.original_size);
    status_label_->setText(tr("  节省 %1% ").arg(QLocale().toString(std::llround(saved))));
}

void PreviewDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_F1:
            // Renders the quality now, without waiting for the bar to rest.
            render_lossy();
            event->accept();
            return;
        case Qt::Key_Escape:
            cancel();
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void PreviewDialog::finish(bool apply_quality) {
    if (closing_) return;
    // Set before anything else, so that signals and further close requests raised by the steps
    // below return at once and the main window is told only once.
    closing_ = true;
    render_timer_->stop();
    set_busy(false);
    // Hiding lifts the modal block before preview_finished enables the file list and moves the
    // focus in the main window.
    hide();
    // A view still rendering is ended first: its engine never gets to
    // leave a file behind, and the input was never its to change.
    main_window_->preview_finished(apply_quality, quality_->value());
    // This object still exists here, because preview_finished deletes it with deleteLater, which
    // waits for the event loop.
    done(apply_quality ? QDialog::Accepted : QDialog::Rejected);
}

void PreviewDialog::apply() {
    finish(true);
}

// The position is passed along here too, but preview_finished leaves the settings alone without
// the apply flag.
void PreviewDialog::cancel() {
    finish(false);
}

// QDialog's own way of dismissing is sent through finish, so it cannot hide the dialog without the
// main window clearing up.
void PreviewDialog::reject() {
    cancel();
}

void PreviewDialog::closeEvent(QCloseEvent* event) {
    cancel();
    event->accept();
}
