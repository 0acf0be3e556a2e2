/*
 * Builds the option widgets, keeps their choices consistent, stores them in an ini file and turns
 * them into the engine's command line. The widgets themselves hold the settings: load and reset
 * set them, save and option_string read them back. reconcile enforces the rules between options;
 * it ends the constructor, load and reset, and the signals wired in connect_rules run it after a
 * change to an option the rules involve. The create methods set the widget pointers, so they must
 * run before connect_rules and reconcile.
 */
#include "marvik/settings_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "core/driver/engine_tokens.h"
#include "core/platform/app_data.h"
#include "marvik/ini_file.h"

namespace {

// Indexes of the lists, as the settings file stores them.
constexpr int lossy_index = 0;
constexpr int lossless_index = 1;
constexpr int background_index = 4;
// These follow the order in which create_method_box fills the list. Since the index is what the
// settings file stores, moving an item would change the meaning of files already saved.
constexpr int profile_to_srgb = 0;
constexpr int profile_keep = 1;
constexpr int profile_strip = 2;
// 4096 - 128 * 17 = 1920.
constexpr int resolution_1920 = 17;
constexpr int last_resolution = 32;
// The table below takes its length from this. Too many values there would not compile, but too few
// would leave qualities of 0 at the end.
constexpr int quality_positions = SettingsPanel::quality_positions;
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
// Position and table are edited apart; this stops the build when position 5 no longer means 90.
static_assert(quality_of_position[defaults.quality_position] == 90, "the engine's default quality");

const QString options_section = QStringLiteral("Options");
// The characters a closed list shows at least.
constexpr int least_list_characters = 14;

// Item i stands for 4096 - 128 i pixels for i up to 31; the last item is 64.
int resolution_pixels(int index) {
    // The last item needs its own case because the formula would give it 4096 - 128 * 32 = 0; item
    // 31 gives 128.
    return index >= last_resolution ? 64 : 4096 - 128 * index;
}

QComboBox* make_list(const char* name, const QStringList& items, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    // A list may be narrower than its longest item (the open list shows it
    // whole), so that the panel fits the smallest window in any language.
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    list->setMinimumContentsLength(least_list_characters);
    // Filling an empty list makes its first item current, so a list with another default must have
    // its index set after this call.
    list->addItems(items);
    return list;
}

QCheckBox* make_check(const char* name, const QString& text, bool checked, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(checked);
    return box;
}

// Takes a long long so that the limit applies before the value is narrowed to int: 5000000000 with
// a top of 3 gives 3, and -1 gives 0.
int clamped(long long value, int top) {
    return static_cast<int>(std::clamp<long long>(value, 0, top));
}

// Only "true", in upper or lower case, counts; "1", "yes" and an empty text are false.
bool is_true(const QString& text) {
    return text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

QString flag_text(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

SettingsPanel::SettingsPanel(QWidget* parent) : QGroupBox(tr("    设置    "), parent) {
    setObjectName(QStringLiteral("settings_panel"));
    auto* columns = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(create_levels_box());
    left->addWidget(create_method_box());
    left->addStretch(1);
    columns->addLayout(left, 1);
    columns->addWidget(create_other_column(), 1);
    connect_rules();
    // The create methods leave the quality bar disabled. This first pass enables it, as the method
    // starts as lossy.
    reconcile();
}

QGroupBox* SettingsPanel::create_levels_box() {
    auto* levels = new QGroupBox(tr("压缩级别"), this);
    auto* levels_form = new QFormLayout(levels);
    // The item order matters beyond the display: save stores the index and option_string derives
    // the engine's level from it.
    png_level_ = make_list(
        "png_level", {tr("快速压缩"), tr("平均节省/速度"), tr("高压缩(慢)"), tr("极度压缩(非常慢)")}, levels);
    jpeg_level_ = make_list("jpeg_level",
                            {tr("基线 - 最快的编码，快速解码"), tr("基线 - 快速编码和解码"),
                             tr("渐进 - 快速编码，缓慢解码"), tr("最好节省 - 慢编码和解码")},
                            levels);
    levels_form->addRow(tr("PNG :"), png_level_);
    levels_form->addRow(tr("JPEG :"), jpeg_level_);
    return levels;
}

QGroupBox* SettingsPanel::create_method_box() {
    auto* kind = new QGroupBox(tr("压缩类型"), this);
    auto* kind_form = new QFormLayout(kind);
    method_ = make_list("method", {tr("有损 - 自动压缩"), tr("无损压缩")}, kind);
    quality_ = new QSlider(Qt::Horizontal, kind);
    quality_->setObjectName(QStringLiteral("quality"));
    quality_->setRange(0, quality_positions - 1);
    quality_->setPageStep(1);
    quality_->setTickPosition(QSlider::TicksBelow);
    quality_->setValue(defaults.quality_position);
    quality_->setEnabled(false);
    // Kept as a member so that reconcile can grey it out together with the bar.
    quality_label_ = new QLabel(tr("品质因数 :"), kind);
    quality_label_->setObjectName(QStringLiteral("quality_label"));
    quality_label_->setBuddy(quality_);
    // The quality the bar's position sends, beside the bar.
    quality_value_ = new QLabel(kind);
    quality_value_->setObjectName(QStringLiteral("quality_value"));
    // Room for four digits, so the bar beside it keeps its length while the value goes from 1 to
    // 100.
    quality_value_->setMinimumWidth(quality_value_->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    quality_value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto show_quality = [this](int position) {
        quality_value_->setText(QLocale().toString(quality_of(position)));
    };
    // The bar got its value before the connection below exists, so the first text is set by hand;
    // without this it would stay empty until the bar moves.
    show_quality(quality_->value());
    connect(quality_, &QSlider::valueChanged, this, show_quality);
    auto* quality_row = new QHBoxLayout;
    quality_row->addWidget(quality_, 1);
    quality_row->addWidget(quality_value_);
    colour_profile_ = make_list(
        "colour_profile",
        {tr("转换图像数据为 sRGB"), tr("保留 ICC 颜色配置文件"), tr("删除 ICC 颜色配置文件")}, kind);
    colour_profile_->setCurrentIndex(defaults.colour_profile);
    colour_profile_label_ = new QLabel(tr("颜色配置 :"), kind);
    colour_profile_label_->setObjectName(QStringLiteral("colour_profile_label"));
    // The starting states written out here and in create_other_column repeat those in Defaults. A
    // changed default must be changed in both places, or a new panel differs from one after reset.
    jpeg_rotation_ = make_check("jpeg_rotation", tr("JPEG 自动旋转(方向)"), true, kind);
    keep_hidden_colours_ = make_check("keep_hidden_colours", tr("保持所有的颜色，即使是透明的"), false, kind);
    kind_form->addRow(tr("方法 :"), method_);
    kind_form->addRow(quality_label_, quality_row);
    kind_form->addRow(colour_profile_label_, colour_profile_);
    kind_form->addRow(jpeg_rotation_);
    kind_form->addRow(keep_hidden_colours_);
    return kind;
}

QWidget* SettingsPanel::create_other_column() {
    auto* other = new QWidget(this);
    auto* other_column = new QVBoxLayout(other);
    auto* meta_box = new QGroupBox(tr("其他"), other);
    keep_metadata_ = make_check("keep_metadata", tr("保存所有元数据"), false, meta_box);
    (new QVBoxLayout(meta_box))->addWidget(keep_metadata_);
    auto* resize_box = new QGroupBox(tr("调整大小"), other);
    auto* resize_column = new QVBoxLayout(resize_box);
    resize_ = make_check("resize", tr("限制最大宽度/高度(调整大小)为 :"), false, resize_box);
    QStringList resolutions;
    // The bound is included: 33 items, from 4096 pixels at index 0 down to 64 at index 32.
    for (int index = 0; index <= last_resolution; ++index)
        resolutions << tr("%1 像素").arg(resolution_pixels(index));
    resolution_ = make_list("resolution", resolutions, resize_box);
    resolution_->setCurrentIndex(resolution_1920);
    resolution_->setEnabled(false);
    // The user cannot change this box: reconcile keeps it ticked and disabled, and neither save
    // nor option_string reads it.
    keep_ratio_ = make_check("keep_ratio", tr("保持比例"), true, resize_box);
    keep_ratio_->setEnabled(false);
    resize_column->addWidget(resize_);
    resize_column->addWidget(resolution_);
    resize_column->addWidget(keep_ratio_);
    auto* work_box = new QGroupBox(tr("处理方式"), other);
    auto* work_form = new QFormLayout(work_box);
    resources_ = make_list("resources",
                           {tr("利用所有可用资源"), tr("有限 - 但仍然优先考虑"), tr("资源高于处理速度"),
                            tr("保留大部分资源"), tr("后台运行")},
                           work_box);
    // This choice is not part of the engine's options; option_string leaves it out, and auto_run()
    // hands out the index.
    auto_run_ = make_list("auto_run",
                          {tr("等待 - 不要自动处理"), tr("优化文件并等待完成"), tr("优化文件并在完成后关闭")},
                          work_box);
    work_form->addRow(tr("资源使用情况 :"), resources_);
    work_form->addRow(tr("自动运行文件 :"), auto_run_);
    other_column->addWidget(meta_box);
    other_column->addWidget(resize_box);
    other_column->addWidget(work_box);
    other_column->addStretch(1);
    return other;
}

void SettingsPanel::connect_rules() {
    // The consistency rules follow every change that can break them; any
    // change is announced.
    auto reconciled = [this] {
        // Rules first, signal second, so that a receiver of changed reads options that already fit
        // together.
        reconcile();
        emit changed();
    };
    // activated comes only from the user's choice, so when reconcile sets this list itself it does
    // not call itself again.
    connect(colour_profile_, &QComboBox::activated, this, reconciled);
    // currentIndexChanged also fires when code sets the method, so load and reset pass through
    // here midway if the method differs. reconcile does not set the method, so this cannot loop.
    connect(method_, &QComboBox::currentIndexChanged, this, reconciled);
    // clicked, unlike toggled, is not sent for setChecked. reconcile ticks and unticks these
    // boxes, and with toggled it would run again inside itself.
    for (QCheckBox* box : {keep_metadata_, jpeg_rotation_, resize_, keep_hidden_colours_})
        connect(box, &QCheckBox::clicked, this, reconciled);
    // No rule depends on these lists, so their changes are announced without reconcile. Setting
    // them from code announces nothing.
    for (QComboBox* list : {png_level_, jpeg_level_, resolution_, resources_, auto_run_})
        connect(list, &QComboBox::activated, this, &SettingsPanel::changed);
    // Fires for moves made by code as well, so set_quality_position is announced when it changes
    // the value.
    connect(quality_, &QSlider::valueChanged, this, &SettingsPanel::changed);
}

int SettingsPanel::quality_of(int position) {
    // Out-of-range positions are moved to the nearest end, so the table is not read outside its
    // bounds: -1 gives quality 1.
    return quality_of_position[std::clamp(position, 0, quality_positions - 1)];
}

int SettingsPanel::quality_position() const {
    return quality_->value();
}

void SettingsPanel::set_quality_position(int position) {
    // The slider limits the position to its own range, and sends changed only if the value really
    // differs.
    quality_->setValue(position);
}

bool SettingsPanel::lossless() const {
    return method_->currentIndex() == lossless_index;
}

bool SettingsPanel::background_resources() const {
    return resources_->currentIndex() == background_index;
}

int SettingsPanel::png_level() const {
    return png_level_->currentIndex();
}

int SettingsPanel::jpeg_level() const {
    return jpeg_level_->currentIndex();
}

int SettingsPanel::auto_run() const {
    return auto_run_->currentIndex();
}

// Sets each widget from its key, or from Defaults where the key is missing, and reconciles at the
// end. On the way, changed is sent only if the method or the quality differs from before, and then
// with part of the options still holding their old values. A caller that needs to act on the
// loaded settings should do so after load returns.
void SettingsPanel::load(const QString& ini_path) {
    const IniFile ini(ini_path);
    // The default goes in as text and is parsed like a stored value. The limit matters because a
    // QComboBox given an index past its end is left with no current item: a PNGCompressionLevel of
    // 9 becomes 3.
    auto integer = [&](const char* key, int missing, int top) {
        return clamped(IniFile::c_integer(
                           ini.value(options_section, QString::fromLatin1(key), QString::number(missing))),
                       top);
    };
    // The default covers a missing key only. A key with other text than "true" reads as false,
    // even for JPEGautorotation, whose default is true.
    auto flag = [&](const char* key, bool missing) {
        return is_true(ini.value(options_section, QString::fromLatin1(key), flag_text(missing)));
    };
    // The last argument of each call is the last index of that list; it must grow when an item is
    // added.
    png_level_->setCurrentIndex(integer("PNGCompressionLevel", defaults.png_level, 3));
    jpeg_level_->setCurrentIndex(integer("JPEGCompressionLevel", defaults.jpeg_level, 3));
    method_->setCurrentIndex(integer("EnableLossyCompression", defaults.method, 1));
    quality_->setValue(integer("LossySetQuality", defaults.quality_position, quality_positions - 1));
    colour_profile_->setCurrentIndex(integer("ImageTosRGB", defaults.colour_profile, 2));
    jpeg_rotation_->setChecked(flag("JPEGautorotation", defaults.jpeg_rotation));
    resize_->setChecked(flag("ImageResize", defaults.resize));
    resolution_->setCurrentIndex(integer("ResizeDefinition", defaults.resolution, last_resolution));
    keep_metadata_->setChecked(flag("KeepMeta", defaults.keep_metadata));
    keep_hidden_colours_->setChecked(flag("KeepColorsAlpha", defaults.keep_hidden_colours));
    resources_->setCurrentIndex(integer("Multithreading", defaults.resources, 4));
    auto_run_->setCurrentIndex(integer("Autorun", defaults.auto_run, 2));
    // Reconciled at once: a stored colour-profile choice must never make a
    // lossless run send "-srgb", which the engine refuses.
    reconcile();
}

// Stores the widgets as they stand, under the keys and section that load reads. What reconcile has
// cleared is stored as cleared: with lossless chosen, ImageResize is saved as false and a later
// return to lossy does not bring the resize back.
void SettingsPanel::save(const QString& ini_path) const {
    IniFile ini(ini_path);
    auto put = [&](const char* key, const QString& text) {
        ini.set_value(options_section, QString::fromLatin1(key), text);
    };
    put("PNGCompressionLevel", QString::number(png_level_->currentIndex()));
    put("JPEGCompressionLevel", QString::number(jpeg_level_->currentIndex()));
    put("EnableLossyCompression", QString::number(method_->currentIndex()));
    put("LossySetQuality", QString::number(quality_->value()));
    put("ImageTosRGB", QString::number(colour_profile_->currentIndex()));
    put("JPEGautorotation", flag_text(jpeg_rotation_->isChecked()));
    put("ImageResize", flag_text(resize_->isChecked()));
    put("ResizeDefinition", QString::number(resolution_->currentIndex()));
    put("KeepMeta", flag_text(keep_metadata_->isChecked()));
    put("KeepColorsAlpha", flag_text(keep_hidden_colours_->isChecked()));
    put("Multithreading", QString::number(resources_->currentIndex()));
    put("Autorun", QString::number(auto_run_->currentIndex()));
    ini.save();  // a failed write is not reported
}

// Sets values and enabled states, since earlier rules may have locked some widgets. The reconcile
// at the end then locks again what the defaults exclude, such as the hidden-colours box under
// lossy and the resolution while resize is off.
void SettingsPanel::reset() {
    png_level_->setCurrentIndex(defaults.png_level);
    jpeg_level_->setCurrentIndex(defaults.jpeg_level);
    method_->setCurrentIndex(defaults.method);
    method_->setEnabled(true);
    quality_->setValue(defaults.quality_position);
    colour_profile_->setCurrentIndex(defaults.colour_profile);
    keep_metadata_->setEnabled(true);
    keep_metadata_->setChecked(defaults.keep_metadata);
    jpeg_rotation_->setEnabled(true);
    jpeg_rotation_->setChecked(defaults.jpeg_rotation);
    resize_->setEnabled(true);
    resize_->setChecked(defaults.resize);
    resources_->setCurrentIndex(defaults.resources);
    auto_run_->setCurrentIndex(defaults.auto_run);
    keep_hidden_colours_->setEnabled(true);
    keep_hidden_colours_->setChecked(defaults.keep_hidden_colours);
    resolution_->setCurrentIndex(defaults.resolution);
    reconcile();
}

// Applies the rules in a fixed order: the method first, then the metadata box, which overrides the
// method's settings for colour profile and rotation, and last the resolution, which depends on the
// outcome for resize. A second run with the same choices changes nothing. Choices cleared here are
// not remembered, so lifting a rule unlocks a widget but does not restore its former value.
void SettingsPanel::reconcile() {
    keep_ratio_->setEnabled(false);
    keep_ratio_->setChecked(true);
    const bool is_lossless = lossless();
    quality_->setEnabled(!is_lossless);
    quality_label_->setEnabled(!is_lossless);
    quality_value_->setEnabled(!is_lossless);
    if (is_lossless) {
        // Only the sRGB choice is replaced, as lossless cannot convert colours. A choice to strip
        // the profile stays, and option_string still sends it.
        if (colour_profile_->currentIndex() == profile_to_srgb)
            colour_profile_->setCurrentIndex(profile_keep);
        resize_->setChecked(false);
        resize_->setEnabled(false);
        resolution_->setEnabled(false);
        keep_hidden_colours_->setEnabled(true);
    } else {
        colour_profile_label_->setEnabled(true);
        colour_profile_->setEnabled(true);
        resize_->setEnabled(true);
        // Hidden colours can be kept only by a lossless run, so a lossy one clears the box before
        // locking it.
        keep_hidden_colours_->setChecked(false);
        keep_hidden_colours_->setEnabled(false);
    }
    // Keeping all metadata includes the colour profile and the orientation as stored, so both
    // options are forced and locked. After the box is unticked, rotation can be chosen again but
    // stays off until the user ticks it.
    if (keep_metadata_->isChecked()) {
        colour_profile_->setCurrentIndex(profile_keep);
        colour_profile_->setEnabled(false);
        jpeg_rotation_->setChecked(false);
        jpeg_rotation_->setEnabled(false);
    } else {
        // Decides the list's state for good, after the lossy branch above enabled it: it is open
        // only for lossy without metadata.
        colour_profile_->setEnabled(!is_lossless);
        jpeg_rotation_->setEnabled(true);
    }
    // Must stay last, as it reads the state of the resize box that the method's branch has just
    // set.
    resolution_->setEnabled(resize_->isEnabled() && resize_->isChecked());
}

// Builds the options in one string, each followed by a space so that the next can be appended
// directly. With the defaults, the run option is followed by "-notime -png-s1 -jpg-s0 -rotate
// -q=90 ". The preview flag makes the string carry a quality whatever the method, and a
// preview_position of 0 or more replaces the panel's own.
QString SettingsPanel::option_string(bool preview, int preview_position) const {
    QString flags = QString::fromLatin1(tolvar::run_option) + QStringLiteral(" -notime ");
    const int resources = resources_->currentIndex();
    // Index 0, the use of all resources, needs no option; the others send their index, so the last
    // item gives "-process=4".
    if (resources > 0) flags += QStringLiteral("-process=%1 ").arg(resources);
    const bool is_lossless = lossless();
    if (is_lossless) flags += QStringLiteral("-l ");
    // PNG levels count from 1 and JPEG levels from 0, so the first item of each list gives
    // "-png-s1" and "-jpg-s0".
    flags += QStringLiteral("-png-s%1 ").arg(png_level_->currentIndex() + 1);
    flags += QStringLiteral("-jpg-s%1 ").arg(jpeg_level_->currentIndex());
    if (jpeg_rotation_->isChecked()) flags += QStringLiteral("-rotate ");
    // A resize resamples the colours under clear pixels: the engine takes
    // one of the two, and the resize wins.
    const bool resizing = (!is_lossless || preview) && resize_->isChecked();
    // After reconcile the two boxes are not ticked together, as one needs lossless and the other
    // lossy; the test keeps the options apart here as well.
    if (keep_hidden_colours_->isChecked() && !resizing) flags += QStringLiteral("-noalpha ");
    if (!is_lossless || preview) {
        if (resizing)
            flags += QStringLiteral("-resize=%1 ").arg(resolution_pixels(resolution_->currentIndex()));
        // A preview renders the quality of the dialog's own bar.
        const int position = preview && preview_position >= 0 ? preview_position : quality_->value();
        // What arrives is a position, not a quality: position 2 sends "-q=70".
        flags += QStringLiteral("-q=%1 ").arg(quality_of(position));
    }
    // At most one of these three options is sent. Metadata comes first because it includes the
    // profile, and the choice to keep only the profile sends nothing, as that is what the engine
    // does by default.
    if (keep_metadata_->isChecked()) {
        flags += QStringLiteral("-nostrip ");
    } else if (colour_profile_->currentIndex() == profile_to_srgb) {
        flags += QStringLiteral("-srgb ");
    } else if (colour_profile_->currentIndex() == profile_strip) {
        flags += QStringLiteral("-strip ");
    }
    return flags;
}
