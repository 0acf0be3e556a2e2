#include "marvik/preview_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QVBoxLayout>

#include "marvik/main_window.h"
#include "marvik/named_widgets.h"

namespace {

// Narrowest a push button gets.
constexpr int button_min_width = 96;

// The form's client size; the dialog is never made smaller.
constexpr int dialog_width = 946;
constexpr int dialog_height = 710;
constexpr int status_panel_width = 650;
// A picture at least this wide or high opens the dialog maximized.
constexpr int maximize_width = 850;
constexpr int maximize_height = 540;
constexpr int quality_positions = 9;

QLabel* make_hint(const QString& text, const char* name, QWidget* parent) {
    auto* hint = new QLabel(text, parent);
    hint->setObjectName(QString::fromLatin1(name));
    hint->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    hint->setAlignment(Qt::AlignCenter);
    hint->setMinimumWidth(28);
    return hint;
}

// The size in a status text; 0 gives no size at all.
QString size_text(uint64_t size) {
    return size == 0 ? QString() : MainWindow::format_size(size);
}

}  // namespace

PreviewDialog::PreviewDialog(MainWindow* main_window) : QDialog(main_window), frmMain_(main_window) {
    setObjectName(QStringLiteral("preview_dialog"));
    setWindowTitle(tr("预览"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(dialog_width, dialog_height);
    setMinimumSize(dialog_width, dialog_height);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 0);

    int_preview = new QGroupBox(tr("   图像   "), this);
    int_preview->setObjectName(QStringLiteral("int_preview"));
    int_preview->setFocusPolicy(Qt::ClickFocus);
    Image2 = new QLabel(int_preview);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setAlignment(Qt::AlignCenter);
    // The picture follows the box; it never pushes the box's size.
    Image2->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    Image2->setMinimumSize(1, 1);
    Image2->installEventFilter(this);
    (new QVBoxLayout(int_preview))->addWidget(Image2);
    outer->addWidget(int_preview, 1);

    auto* controls = new QHBoxLayout;
    settings_quality_info = new QLabel(tr("质量因子"), this);
    settings_quality_info->setObjectName(QStringLiteral("settings_quality_info"));
    preview_quality_bar = new QSlider(Qt::Horizontal, this);
    preview_quality_bar->setObjectName(QStringLiteral("preview_quality_bar"));
    preview_quality_bar->setRange(0, quality_positions - 1);
    preview_quality_bar->setPageStep(1);
    preview_quality_bar->setTickPosition(QSlider::TicksBelow);
    preview_quality_bar->setMinimumWidth(220);
    // The quality the bar's position sends, beside the bar.
    preview_quality_value = new QLabel(this);
    preview_quality_value->setObjectName(QStringLiteral("preview_quality_value"));
    preview_quality_value->setMinimumWidth(
        preview_quality_value->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    preview_quality_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto show_quality = [this](int position) {
        preview_quality_value->setText(QLocale().toString(MainWindow::quality_of(position)));
    };
    show_quality(preview_quality_bar->value());
    connect(preview_quality_bar, &QSlider::valueChanged, this, show_quality);
    int_button_view_lossy = make_button(tr("有损"), "int_button_view_lossy", button_min_width, this);
    int_f1 = make_hint(QStringLiteral("F1"), "int_f1", this);
    int_button_view_original = make_button(tr("原始"), "int_button_view_original", button_min_width, this);
    int_f2 = make_hint(QStringLiteral("F2"), "int_f2", this);
    int_button_exit = make_button(tr("确定"), "int_button_exit", button_min_width, this);
    controls->addWidget(settings_quality_info);
    controls->addWidget(preview_quality_bar);
    controls->addWidget(preview_quality_value);
    controls->addSpacing(16);
    controls->addWidget(int_button_view_lossy);
    controls->addWidget(int_f1);
    controls->addSpacing(8);
    controls->addWidget(int_button_view_original);
    controls->addWidget(int_f2);
    controls->addStretch(1);
    controls->addWidget(int_button_exit);
    outer->addLayout(controls);

    stbMain = make_status_bar(status_panel_width, &stbMain_panel, this);
    outer->addWidget(stbMain);

    // No button is a default button: Enter does nothing by surprise.
    for (QPushButton* button : {int_button_view_lossy, int_button_view_original, int_button_exit})
        button->setAutoDefault(false);
    disable_stuff();

    connect(int_button_view_lossy, &QPushButton::clicked, this, &PreviewDialog::view_lossy);
    connect(int_button_view_original, &QPushButton::clicked, this, &PreviewDialog::view_original);
    connect(int_button_exit, &QPushButton::clicked, this, &PreviewDialog::do_close);
    connect(preview_quality_bar, &QSlider::valueChanged, this, &PreviewDialog::change_status_apply);
    connect(main_window, &MainWindow::lossy_view_ended, this, &PreviewDialog::lossy_rendered);
}

bool PreviewDialog::opens_maximized(const QSize& picture) {
    return picture.width() >= maximize_width || picture.height() >= maximize_height;
}

void PreviewDialog::show() {
    first_lossy_ = true;
    preview_quality_bar->setValue(frmMain_->settings_quality_bar->value());
    applied_position_ = preview_quality_bar->value();
    set_controls_enabled(true, false, true, true);
    view_original();
    busy_ = true;
    if (opens_maximized(frmMain_->Image3->pixmap().size())) setWindowState(Qt::WindowMaximized);
    QDialog::show();
    do_focus();
    busy_ = false;
}

void PreviewDialog::set_controls_enabled(bool lossy_button, bool original_button, bool quality_bar,
                                         bool exit_button) {
    int_button_view_lossy->setEnabled(lossy_button);
    int_button_view_original->setEnabled(original_button);
    preview_quality_bar->setEnabled(quality_bar);
    settings_quality_info->setEnabled(quality_bar);
    preview_quality_value->setEnabled(quality_bar);
    int_button_exit->setEnabled(exit_button);
}

void PreviewDialog::disable_stuff() {
    set_controls_enabled(false, false, false, false);
}

void PreviewDialog::change_status_button(bool lossy_shown) {
    set_controls_enabled(!lossy_shown, lossy_shown, true, true);
}

void PreviewDialog::change_status_apply() {
    // A new quality can be rendered; before the dialog is ready the bar is
    // only being set.
    if (busy_) return;
    set_controls_enabled(true, int_button_view_original->isEnabled(), true, true);
}

bool PreviewDialog::check_settings() const {
    return preview_quality_bar->value() != applied_position_;
}

void PreviewDialog::show_picture(const QPixmap& picture, uint64_t size, bool lossy) {
    picture_ = picture;
    redraw_picture();
    // "~" for the size the lossy settings would give, "=" for the file's own.
    stbMain_panel->setText(lossy ? tr("  ~ %1 - 有损 ").arg(size_text(size))
                                 : tr("  = %1 - 原始 ").arg(size_text(size)));
}

void PreviewDialog::redraw_picture() {
    if (picture_.isNull()) {
        Image2->clear();
        return;
    }
    // Scaled to the box with its proportions, smoothly filtered; larger or
    // smaller, as a stretched image with proportions kept is.
    const QSize box = Image2->contentsRect().size();
    if (box.width() < 1 || box.height() < 1) return;
    const qreal ratio = devicePixelRatioF();
    QPixmap scaled = picture_.scaled(box * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    Image2->setPixmap(scaled);
}

void PreviewDialog::view_original() {
    busy_ = true;
    disable_stuff();
    show_picture(frmMain_->Image3->pixmap(), frmMain_->get_original_filesize_viewer(), false);
    change_status_button(false);
    do_focus();
    busy_ = false;
}

void PreviewDialog::view_lossy() {
    if (busy_) return;
    busy_ = true;
    disable_stuff();
    if (first_lossy_ || check_settings()) {
        apply_lossy();  // continues in lossy_rendered once the engine is done
        return;
    }
    show_picture(frmMain_->Image4->pixmap(), frmMain_->get_lossy_filesize_viewer(), true);
    change_status_button(true);
    do_focus();
    busy_ = false;
}

void PreviewDialog::apply_lossy() {
    first_lossy_ = false;
    applied_position_ = preview_quality_bar->value();
    stbMain_panel->clear();
    frmMain_->preview_lossy();
}

void PreviewDialog::lossy_rendered() {
    if (closing_) return;
    if (frmMain_->preview_file_missing()) {
        // Nothing rendered: the picture shown stays; another quality may
        // be tried once the file is back.
        first_lossy_ = true;
        do_message_bar(7);
        set_controls_enabled(true, true, true, true);
    } else {
        show_picture(frmMain_->Image1->pixmap(), frmMain_->get_filesize_viewer(), true);
        change_status_button(true);
    }
    do_focus();
    busy_ = false;
}

void PreviewDialog::set_from_preview() {
    frmMain_->settings_quality_bar->setValue(preview_quality_bar->value());
}

void PreviewDialog::do_message_bar(int code) {
    stbMain_panel->setText(frmMain_->message_text(code));
}

void PreviewDialog::do_close() {
    if (closing_) return;
    closing_ = true;
    busy_ = true;
    // A view still rendering is ended first: its engine never gets to
    // leave a file behind, and the input was never its to change.
    frmMain_->cancel_preview();
    MainWindow::remove_preview_files();
    disable_stuff();
    set_from_preview();
    stbMain_panel->clear();
    frmMain_->destroy_preview();
    hide();
    done(QDialog::Accepted);
}

void PreviewDialog::reject() {
    do_close();
}

void PreviewDialog::closeEvent(QCloseEvent* event) {
    do_close();
    event->accept();
}

void PreviewDialog::keyPressEvent(QKeyEvent* event) {
    // Escape acts when the key comes up (FormKeyUp), and only when idle.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void PreviewDialog::keyReleaseEvent(QKeyEvent* event) {
    FormKeyUp(event);
}

void PreviewDialog::FormKeyUp(QKeyEvent* event) {
    if (event->isAutoRepeat()) return;
    switch (event->key()) {
        case Qt::Key_F1:
            if (int_button_view_lossy->isEnabled()) view_lossy();
            break;
        case Qt::Key_F2:
            if (int_button_view_original->isEnabled()) view_original();
            break;
        case Qt::Key_Escape:
            if (!busy_) do_close();
            break;
        default:
            QDialog::keyReleaseEvent(event);
            return;
    }
    event->accept();
}

void PreviewDialog::do_focus() {
    if (!isVisible()) return;  // not ready yet
    int_preview->setFocus();
}

void PreviewDialog::enterEvent(QEnterEvent* event) {
    QDialog::enterEvent(event);
    if (!busy_) do_focus();
}

void PreviewDialog::leaveEvent(QEvent* event) {
    QDialog::leaveEvent(event);
    if (!busy_) do_focus();
}

bool PreviewDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Image2) {
        if (event->type() == QEvent::Resize) redraw_picture();
        if ((event->type() == QEvent::Enter || event->type() == QEvent::Leave) && !busy_) do_focus();
    }
    return QDialog::eventFilter(watched, event);
}
