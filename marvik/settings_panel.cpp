// The settings panel: its controls, the rules that keep them consistent,
// the option string for the engine, and the settings file.
#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <algorithm>

#include "core/driver/engine_tokens.h"
#include "core/platform/app_data.h"
#include "marvik/ini_file.h"
#include "marvik/main_window.h"
#include "marvik/preview_dialog.h"

namespace {

// Indexes of the lists, as the settings file stores them.
constexpr int lossy_index = 0;
constexpr int lossless_index = 1;
constexpr int profile_to_srgb = 0;
constexpr int profile_keep = 1;
constexpr int profile_strip = 2;
constexpr int resolution_1920 = 17;
constexpr int last_resolution = 32;
constexpr int quality_positions = 9;
// The quality sent for each position of the quality bar.
constexpr int quality_of_position[quality_positions] = {1, 30, 70, 80, 84, 90, 92, 96, 100};

// The one set of default settings: a first start without a settings file,
// a key missing from it, and 重置 all give these. Where the engine has a
// default of its own they are the engine's: quality 90 and the colour
// profile kept.
struct Defaults {
    int png_level = 0;
    int jpeg_level = 0;
    int method = lossy_index;
    int quality_position = 5;  // quality 90
    int colour_profile = profile_keep;
    bool jpeg_rotation = true;
    bool resize = false;
    int resolution = resolution_1920;
    bool keep_metadata = false;
    bool keep_hidden_colours = false;
    int resources = 0;
    int auto_run = 0;
};
constexpr Defaults defaults;
static_assert(quality_of_position[defaults.quality_position] == 90, "the engine's default quality");

const QString options_section = QStringLiteral("Options");
// The characters a closed list shows at least.
constexpr int least_list_characters = 14;

// Item i stands for 4096 - 128 i pixels for i up to 31; the last item is 64.
int resolution_pixels(int index) {
    return index >= last_resolution ? 64 : 4096 - 128 * index;
}

QComboBox* make_list(const char* name, const QStringList& items, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    // A list may be narrower than its longest item (the open list shows it
    // whole), so that the panel fits the smallest window in any language.
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    list->setMinimumContentsLength(least_list_characters);
    list->addItems(items);
    return list;
}

QCheckBox* make_check(const char* name, const QString& text, bool checked, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(checked);
    return box;
}

int clamped(long long value, int top) {
    return static_cast<int>(std::clamp<long long>(value, 0, top));
}

bool is_true(const QString& text) {
    return text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

QString flag_text(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

QWidget* MainWindow::create_settings_panel() {
    auto* columns = new QHBoxLayout(int_group_settings);

    auto* levels = new QGroupBox(tr("压缩级别"), int_group_settings);
    auto* levels_form = new QFormLayout(levels);
    int_compression_level =
        make_list("int_compression_level",
                  {tr("快速压缩"), tr("平均节省/速度"), tr("高压缩(慢)"), tr("极度压缩(非常慢)")}, levels);
    int_compression_level_jpeg = make_list("int_compression_level_jpeg",
                                           {tr("基线 - 最快的编码，快速解码"), tr("基线 - 快速编码和解码"),
                                            tr("渐进 - 快速编码，缓慢解码"), tr("最好节省 - 慢编码和解码")},
                                           levels);
    levels_form->addRow(tr("PNG :"), int_compression_level);
    levels_form->addRow(tr("JPEG :"), int_compression_level_jpeg);

    auto* kind = new QGroupBox(tr("压缩类型"), int_group_settings);
    auto* kind_form = new QFormLayout(kind);
    settings_enable_lossy = make_list("settings_enable_lossy", {tr("有损 - 自动压缩"), tr("无损压缩")}, kind);
    settings_quality_bar = new QSlider(Qt::Horizontal, kind);
    settings_quality_bar->setObjectName(QStringLiteral("settings_quality_bar"));
    settings_quality_bar->setRange(0, quality_positions - 1);
    settings_quality_bar->setPageStep(1);
    settings_quality_bar->setTickPosition(QSlider::TicksBelow);
    settings_quality_bar->setValue(defaults.quality_position);
    settings_quality_bar->setEnabled(false);
    settings_quality_info = new QLabel(tr("品质因数 :"), kind);
    settings_quality_info->setObjectName(QStringLiteral("settings_quality_info"));
    // The quality the bar's position sends, beside the bar.
    settings_quality_value = new QLabel(kind);
    settings_quality_value->setObjectName(QStringLiteral("settings_quality_value"));
    settings_quality_value->setMinimumWidth(
        settings_quality_value->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    settings_quality_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto show_quality = [this](int position) {
        settings_quality_value->setText(QLocale().toString(quality_of(position)));
    };
    show_quality(settings_quality_bar->value());
    connect(settings_quality_bar, &QSlider::valueChanged, this, show_quality);
    auto* quality_row = new QHBoxLayout;
    quality_row->addWidget(settings_quality_bar, 1);
    quality_row->addWidget(settings_quality_value);
    settings_srgb_transform = make_list(
        "settings_srgb_transform",
        {tr("转换图像数据为 sRGB"), tr("保留 ICC 颜色配置文件"), tr("删除 ICC 颜色配置文件")}, kind);
    settings_srgb_transform->setCurrentIndex(defaults.colour_profile);
    settings_color_profile = new QLabel(tr("颜色配置 :"), kind);
    settings_color_profile->setObjectName(QStringLiteral("settings_color_profile"));
    settings_jpeg_rotation = make_check("settings_jpeg_rotation", tr("JPEG 自动旋转(方向)"), true, kind);
    settings_keep_rgb = make_check("settings_keep_rgb", tr("保持所有的颜色，即使是透明的"), false, kind);
    kind_form->addRow(tr("方法 :"), settings_enable_lossy);
    kind_form->addRow(settings_quality_info, quality_row);
    kind_form->addRow(settings_color_profile, settings_srgb_transform);
    kind_form->addRow(settings_jpeg_rotation);
    kind_form->addRow(settings_keep_rgb);

    auto* other = new QWidget(int_group_settings);
    auto* other_column = new QVBoxLayout(other);
    auto* meta_box = new QGroupBox(tr("其他"), other);
    settings_meta = make_check("settings_meta", tr("保存所有元数据"), false, meta_box);
    (new QVBoxLayout(meta_box))->addWidget(settings_meta);
    auto* resize_box = new QGroupBox(tr("调整大小"), other);
    auto* resize_column = new QVBoxLayout(resize_box);
    settings_image_resize =
        make_check("settings_image_resize", tr("限制最大宽度/高度(调整大小)为 :"), false, resize_box);
    settings_resize_label = new QLabel(resize_box);
    QStringList resolutions;
    for (int index = 0; index <= last_resolution; ++index)
        resolutions << tr("%1 像素").arg(resolution_pixels(index));
    settings_resolution = make_list("settings_resolution", resolutions, resize_box);
    settings_resolution->setCurrentIndex(resolution_1920);
    settings_resolution->setEnabled(false);
    settings_ratio = make_check("settings_ratio", tr("保持比例"), true, resize_box);
    settings_ratio->setEnabled(false);
    resize_column->addWidget(settings_image_resize);
    resize_column->addWidget(settings_resolution);
    resize_column->addWidget(settings_ratio);
    auto* work_box = new QGroupBox(tr("处理方式"), other);
    auto* work_form = new QFormLayout(work_box);
    settings_multitask_list = make_list("settings_multitask_list",
                                        {tr("利用所有可用资源"), tr("有限 - 但仍然优先考虑"),
                                         tr("资源高于处理速度"), tr("保留大部分资源"), tr("后台运行")},
                                        work_box);
    settings_auto_run = make_list(
        "settings_auto_run",
        {tr("等待 - 不要自动处理"), tr("优化文件并等待完成"), tr("优化文件并在完成后关闭")}, work_box);
    work_form->addRow(tr("资源使用情况 :"), settings_multitask_list);
    work_form->addRow(tr("自动运行文件 :"), settings_auto_run);
    other_column->addWidget(meta_box);
    other_column->addWidget(resize_box);
    other_column->addWidget(work_box);
    other_column->addStretch(1);

    auto* left = new QVBoxLayout;
    left->addWidget(levels);
    left->addWidget(kind);
    left->addStretch(1);
    columns->addLayout(left, 1);
    columns->addWidget(other, 1);

    // The consistency rules follow every change that can break them; any
    // other change only makes save and reset available.
    connect(settings_srgb_transform, &QComboBox::activated, this, &MainWindow::change_status_lossy);
    connect(settings_enable_lossy, &QComboBox::currentIndexChanged, this, &MainWindow::change_status_lossy);
    for (QCheckBox* box : {settings_meta, settings_jpeg_rotation, settings_image_resize, settings_keep_rgb})
        connect(box, &QCheckBox::clicked, this, &MainWindow::change_status_lossy);
    for (QComboBox* list : {int_compression_level, int_compression_level_jpeg, settings_resolution,
                            settings_multitask_list, settings_auto_run})
        connect(list, &QComboBox::activated, this, &MainWindow::do_focus);
    connect(settings_quality_bar, &QSlider::valueChanged, this, &MainWindow::do_focus);
    return int_group_settings;
}

int MainWindow::quality_of(int position) {
    return quality_of_position[std::clamp(position, 0, quality_positions - 1)];
}

QString MainWindow::ini_path() {
    return QString::fromStdString((tolvar::local_app_data_dir() / "marvik.ini").string());
}

void MainWindow::get_ini() {
    const IniFile ini(ini_path());
    auto integer = [&](const char* key, int missing, int top) {
        return clamped(IniFile::c_integer(
                           ini.value(options_section, QString::fromLatin1(key), QString::number(missing))),
                       top);
    };
    auto flag = [&](const char* key, bool missing) {
        return is_true(ini.value(options_section, QString::fromLatin1(key), flag_text(missing)));
    };
    int_compression_level->setCurrentIndex(integer("PNGCompressionLevel", defaults.png_level, 3));
    int_compression_level_jpeg->setCurrentIndex(integer("JPEGCompressionLevel", defaults.jpeg_level, 3));
    settings_enable_lossy->setCurrentIndex(integer("EnableLossyCompression", defaults.method, 1));
    settings_quality_bar->setValue(
        integer("LossySetQuality", defaults.quality_position, quality_positions - 1));
    settings_srgb_transform->setCurrentIndex(integer("ImageTosRGB", defaults.colour_profile, 2));
    settings_jpeg_rotation->setChecked(flag("JPEGautorotation", defaults.jpeg_rotation));
    settings_image_resize->setChecked(flag("ImageResize", defaults.resize));
    settings_resolution->setCurrentIndex(integer("ResizeDefinition", defaults.resolution, last_resolution));
    settings_meta->setChecked(flag("KeepMeta", defaults.keep_metadata));
    settings_keep_rgb->setChecked(flag("KeepColorsAlpha", defaults.keep_hidden_colours));
    settings_multitask_list->setCurrentIndex(integer("Multithreading", defaults.resources, 4));
    settings_auto_run->setCurrentIndex(integer("Autorun", defaults.auto_run, 2));
    // Reconciled at once: a stored colour-profile choice must never make a
    // lossless run send "-srgb", which the engine refuses.
    change_status_lossy();
}

void MainWindow::save_ini() {
    IniFile ini(ini_path());
    auto put = [&](const char* key, const QString& text) {
        ini.set_value(options_section, QString::fromLatin1(key), text);
    };
    put("PNGCompressionLevel", QString::number(int_compression_level->currentIndex()));
    put("JPEGCompressionLevel", QString::number(int_compression_level_jpeg->currentIndex()));
    put("EnableLossyCompression", QString::number(settings_enable_lossy->currentIndex()));
    put("LossySetQuality", QString::number(settings_quality_bar->value()));
    put("ImageTosRGB", QString::number(settings_srgb_transform->currentIndex()));
    put("JPEGautorotation", flag_text(settings_jpeg_rotation->isChecked()));
    put("ImageResize", flag_text(settings_image_resize->isChecked()));
    put("ResizeDefinition", QString::number(settings_resolution->currentIndex()));
    put("KeepMeta", flag_text(settings_meta->isChecked()));
    put("KeepColorsAlpha", flag_text(settings_keep_rgb->isChecked()));
    put("Multithreading", QString::number(settings_multitask_list->currentIndex()));
    put("Autorun", QString::number(settings_auto_run->currentIndex()));
    ini.save();  // a failed write is not reported
}

void MainWindow::reset_ini() {
    int_compression_level->setCurrentIndex(defaults.png_level);
    int_compression_level_jpeg->setCurrentIndex(defaults.jpeg_level);
    settings_enable_lossy->setCurrentIndex(defaults.method);
    settings_enable_lossy->setEnabled(true);
    settings_quality_bar->setValue(defaults.quality_position);
    settings_srgb_transform->setCurrentIndex(defaults.colour_profile);
    settings_meta->setEnabled(true);
    settings_meta->setChecked(defaults.keep_metadata);
    settings_jpeg_rotation->setEnabled(true);
    settings_jpeg_rotation->setChecked(defaults.jpeg_rotation);
    settings_image_resize->setEnabled(true);
    settings_image_resize->setChecked(defaults.resize);
    settings_multitask_list->setCurrentIndex(defaults.resources);
    settings_auto_run->setCurrentIndex(defaults.auto_run);
    settings_keep_rgb->setEnabled(true);
    settings_keep_rgb->setChecked(defaults.keep_hidden_colours);
    settings_resolution->setCurrentIndex(defaults.resolution);
    change_status_lossy();
    if (int_group_settings->isVisible()) int_button_reset->setEnabled(false);
}

void MainWindow::change_status_lossy() {
    settings_ratio->setEnabled(false);
    settings_ratio->setChecked(true);
    const bool lossless = settings_enable_lossy->currentIndex() == lossless_index;
    settings_quality_bar->setEnabled(!lossless);
    settings_quality_info->setEnabled(!lossless);
    settings_quality_value->setEnabled(!lossless);
    if (lossless) {
        if (settings_srgb_transform->currentIndex() == profile_to_srgb)
            settings_srgb_transform->setCurrentIndex(profile_keep);
        settings_image_resize->setChecked(false);
        settings_image_resize->setEnabled(false);
        settings_resolution->setEnabled(false);
        settings_resize_label->setEnabled(false);
        settings_keep_rgb->setEnabled(true);
    } else {
        settings_color_profile->setEnabled(true);
        settings_srgb_transform->setEnabled(true);
        settings_image_resize->setEnabled(true);
        settings_resize_label->setEnabled(true);
        settings_keep_rgb->setChecked(false);
        settings_keep_rgb->setEnabled(false);
    }
    if (settings_meta->isChecked()) {
        settings_srgb_transform->setCurrentIndex(profile_keep);
        settings_srgb_transform->setEnabled(false);
        settings_jpeg_rotation->setChecked(false);
        settings_jpeg_rotation->setEnabled(false);
    } else {
        settings_srgb_transform->setEnabled(!lossless);
        settings_jpeg_rotation->setEnabled(true);
    }
    settings_resolution->setEnabled(settings_image_resize->isEnabled() && settings_image_resize->isChecked());
    do_focus();
}

void MainWindow::do_focus() {
    if (int_group_settings->isVisible()) {
        if (int_button_settings->isEnabled() && int_button_settings->isVisible())
            int_button_settings->setFocus();
        for (QPushButton* button : {int_button_save, int_button_reset})
            if (button->isVisible() && !button->isEnabled()) button->setEnabled(true);
    } else if (int_grid_files->isVisible() && int_button_optimize->isEnabled() &&
               int_button_optimize->isVisible()) {
        int_button_optimize->setFocus();
    }
    // No control keeps a focus frame.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
}

void MainWindow::int_button_settings_action() {
    cancel_preview();
    if (!int_group_settings->isVisible()) {
        int_group_settings->show();
        int_group_settings->raise();
        int_button_clear->setEnabled(false);
        int_button_clear->hide();
        int_button_resume->hide();
        int_button_optimize->setEnabled(false);
        int_button_settings->setEnabled(true);
        int_button_settings->show();
        int_button_reset->setEnabled(true);
        int_button_reset->show();
        int_button_save->setEnabled(true);
        int_button_save->show();
        settings_enable_lossy->setEnabled(true);
        change_status_lossy();
        ProgressBar->hide();
        int_grid_files->hide();
        setAcceptDrops(false);
        update_drop_hint();
        sync_add_button();
        do_message_bar(8);
    } else {
        int_group_settings->hide();
        int_button_reset->setEnabled(false);
        int_button_reset->hide();
        int_button_save->setEnabled(false);
        int_button_save->hide();
        setAcceptDrops(true);
        int_grid_files->show();
        update_drop_hint();
        sync_add_button();
        QPushButton* start = stop_requested ? int_button_resume : int_button_optimize;
        start->show();
        int_button_clear->show();
        start->setEnabled(files_present);
        int_button_clear->setEnabled(files_present);
        do_message_bar(1);
    }
    do_focus();
}

void MainWindow::int_button_save_action() {
    save_ini();
    int_button_settings_action();
}

QString MainWindow::set_flags(bool preview) const {
    QString flags = QString::fromLatin1(tolvar::run_option) + QStringLiteral(" -notime ");
    const int resources = settings_multitask_list->currentIndex();
    if (resources > 0) flags += QStringLiteral("-process=%1 ").arg(resources);
    const bool lossless = settings_enable_lossy->currentIndex() == lossless_index;
    if (lossless) flags += QStringLiteral("-l ");
    flags += QStringLiteral("-png-s%1 ").arg(int_compression_level->currentIndex() + 1);
    flags += QStringLiteral("-jpg-s%1 ").arg(int_compression_level_jpeg->currentIndex());
    if (settings_jpeg_rotation->isChecked()) flags += QStringLiteral("-rotate ");
    // A resize resamples the colours under clear pixels: the engine takes
    // one of the two, and the resize wins.
    const bool resizing = (!lossless || preview) && settings_image_resize->isChecked();
    if (settings_keep_rgb->isChecked() && !resizing) flags += QStringLiteral("-noalpha ");
    if (!lossless || preview) {
        if (resizing)
            flags +=
                QStringLiteral("-resize=%1 ").arg(resolution_pixels(settings_resolution->currentIndex()));
        // A preview renders the quality of the dialog's own bar.
        const QSlider* quality =
            preview && preview_dialog != nullptr ? preview_dialog->preview_quality_bar : settings_quality_bar;
        flags += QStringLiteral("-q=%1 ").arg(quality_of(quality->value()));
    }
    if (settings_meta->isChecked()) {
        flags += QStringLiteral("-nostrip ");
    } else if (settings_srgb_transform->currentIndex() == profile_to_srgb) {
        flags += QStringLiteral("-srgb ");
    } else if (settings_srgb_transform->currentIndex() == profile_strip) {
        flags += QStringLiteral("-strip ");
    }
    return flags;
}
