<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>FileListModel</name>
    <message>
        <source>等待</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>处理中</source>
        <translation>Working</translation>
    </message>
    <message>
        <source>已缩小</source>
        <translation>Shrunk</translation>
    </message>
    <message>
        <source>未改变</source>
        <translation>Unchanged</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>原始</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>已优化</source>
        <translation>Optimized</translation>
    </message>
    <message>
        <source>节省</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>marvik</source>
        <translation>marvik</translation>
    </message>
    <message>
        <source>在这里拖放文件/文件夹</source>
        <translation>Drop files or folders here</translation>
    </message>
    <message>
        <source>添加文件</source>
        <translation>Add Files</translation>
    </message>
    <message>
        <source>优化 </source>
        <translation>Optimize</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>保存   </source>
        <translation>Save</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>报告</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>文件(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>添加文件(&amp;A)...</source>
        <translation>&amp;Add Files...</translation>
    </message>
    <message>
        <source>添加文件夹(&amp;D)...</source>
        <translation>Add &amp;Folder...</translation>
    </message>
    <message>
        <source>从列表中删除(&amp;R)</source>
        <translation>&amp;Remove from List</translation>
    </message>
    <message>
        <source>打开所在文件夹(&amp;C)</source>
        <translation>Open &amp;Containing Folder</translation>
    </message>
    <message>
        <source>退出(&amp;Q)</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>运行(&amp;R)</source>
        <translation>&amp;Run</translation>
    </message>
    <message>
        <source>优化(&amp;O)</source>
        <translation>&amp;Optimize</translation>
    </message>
    <message>
        <source>暂停(&amp;P)</source>
        <translation>&amp;Pause</translation>
    </message>
    <message>
        <source>报告(&amp;T)</source>
        <translation>Repor&amp;t</translation>
    </message>
    <message>
        <source>清除列表(&amp;L)</source>
        <translation>C&amp;lear List</translation>
    </message>
    <message>
        <source>设置(&amp;S)</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>显示/隐藏设置(&amp;S)</source>
        <translation>&amp;Show/Hide Settings</translation>
    </message>
    <message>
        <source>保存设置(&amp;V)</source>
        <translation>Sa&amp;ve Settings</translation>
    </message>
    <message>
        <source>重置设置(&amp;Z)</source>
        <translation>Reset to &amp;Defaults</translation>
    </message>
    <message>
        <source>语言(&amp;L)</source>
        <translation>&amp;Language</translation>
    </message>
    <message>
        <source>跟随系统(&amp;A)</source>
        <translation>&amp;As the System</translation>
    </message>
    <message>
        <source>中文(&amp;C)</source>
        <translation>&amp;Chinese</translation>
    </message>
    <message>
        <source>英语(&amp;E)</source>
        <translation>&amp;English</translation>
    </message>
    <message>
        <source>图像 (*.png *.jpg *.jpeg *.PNG *.JPG *.JPEG)</source>
        <translation>Images (*.png *.jpg *.jpeg *.PNG *.JPG *.JPEG)</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>添加文件夹</source>
        <translation>Add Folder</translation>
    </message>
    <message>
        <source> 单击文件预览或操作</source>
        <translation> Click a file to preview it, or press Optimize</translation>
    </message>
    <message>
        <source>  错误 </source>
        <translation>  Error </translation>
    </message>
    <message>
        <source> 在设置中启用有损</source>
        <translation> Choose lossy compression in the settings to preview</translation>
    </message>
    <message>
        <source>  不能预览这个文件 </source>
        <translation>  This file cannot be previewed </translation>
    </message>
    <message>
        <source>  错误：在 %1 中找不到引擎 “core” </source>
        <translation>  Error: the engine “core” was not found in %1 </translation>
    </message>
    <message>
        <source>  错误：引擎 %1 没有正确响应 </source>
        <translation>  Error: the engine %1 does not answer correctly </translation>
    </message>
    <message>
        <source>  语言将在下次启动时更改 </source>
        <translation>  The language changes the next time marvik starts </translation>
    </message>
    <message>
        <source>%1 字节</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>  处理中 - 无节省</source>
        <translation>  Working - no savings yet</translation>
    </message>
    <message>
        <source>  处理中 -  %1 已保存</source>
        <translation>  Working - %1 saved</translation>
    </message>
    <message>
        <source> %1%  -  未保存</source>
        <translation> %1% - no savings yet</translation>
    </message>
    <message>
        <source> %1%  -  %2 已保存</source>
        <translation> %1% - %2 saved</translation>
    </message>
    <message>
        <source>报告已保存到 %1</source>
        <translation>The report was saved to %1</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>原始</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>已优化</source>
        <translation>Optimized</translation>
    </message>
    <message>
        <source>节省</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>百分比</source>
        <translation>Percent</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>  %1 - 就绪 </source>
        <translation>  %1 - ready </translation>
    </message>
    <message>
        <source>  %1 - 选项 </source>
        <translation>  %1 - settings </translation>
    </message>
    <message>
        <source>文件列表</source>
        <translation>File list</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>继续(&amp;E)</source>
        <translation>Continu&amp;e</translation>
    </message>
    <message>
        <source>  正在暂停 - 当前批次完成后停止 </source>
        <translation>  Pausing - stopping once the current batch is done </translation>
    </message>
    <message>
        <source>  已暂停 - 单击“继续”处理其余文件 </source>
        <translation>  Paused - click Continue for the remaining files </translation>
    </message>
    <message>
        <source>  已完成 - %1 个已缩小，%2 个未改变，%3 个失败 - 无节省 在 %4 秒</source>
        <translation>  Done - %1 shrunk, %2 unchanged, %3 failed - no savings in %4 s</translation>
    </message>
    <message>
        <source>  已完成 - %1 个已缩小，%2 个未改变，%3 个失败 -  %4 已保存 在 %5 秒</source>
        <translation>  Done - %1 shrunk, %2 unchanged, %3 failed - %4 saved in %5 s</translation>
    </message>
    <message>
        <source>%1 / %2 个文件</source>
        <translation>%1 / %2 files</translation>
    </message>
    <message>
        <source>%1 / %2 个文件 - %3 已保存</source>
        <translation>%1 / %2 files - %3 saved</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>关于 marvik(&amp;A)...</source>
        <translation>&amp;About marvik...</translation>
    </message>
    <message>
        <source>关于 marvik</source>
        <translation>About marvik</translation>
    </message>
    <message>
        <source>marvik %1</source>
        <translation>marvik %1</translation>
    </message>
    <message>
        <source>图像优化引擎 tolvar 的桌面前端。
引擎：%1，版本 %2
许可：尚未授予任何许可，作者保留所有权利。</source>
        <translation>The desktop front-end of the tolvar image optimizer.
Engine: %1, version %2
Licence: no licence has been granted yet; the authors reserve all rights.</translation>
    </message>
</context>
<context>
    <name>PreviewDialog</name>
    <message>
        <source>预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>质量因子</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>有损</source>
        <translation>Lossy</translation>
    </message>
    <message>
        <source>原始</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>正在生成预览</source>
        <translation>Rendering the preview</translation>
    </message>
    <message>
        <source>1:1</source>
        <translation>1:1</translation>
    </message>
    <message>
        <source>以实际大小显示两幅图像</source>
        <translation>Show both images at their actual size</translation>
    </message>
    <message>
        <source>使用此质量进行优化</source>
        <translation>Optimize with this quality</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>有损 (质量 %1) - 正在生成…</source>
        <translation>Lossy (quality %1) - rendering…</translation>
    </message>
    <message>
        <source>原始 - %1</source>
        <translation>Original - %1</translation>
    </message>
    <message>
        <source>有损 (质量 %1) - 没有结果</source>
        <translation>Lossy (quality %1) - no result</translation>
    </message>
    <message>
        <source>  此质量没有有损结果 </source>
        <translation>  No lossy result at this quality </translation>
    </message>
    <message>
        <source>有损 (质量 %1) - %2</source>
        <translation>Lossy (quality %1) - %2</translation>
    </message>
    <message>
        <source>  节省 %1% </source>
        <translation>  Saves %1% </translation>
    </message>
</context>
<context>
    <name>SettingsPanel</name>
    <message>
        <source>    设置    </source>
        <translation>    Settings    </translation>
    </message>
    <message>
        <source>压缩级别</source>
        <translation>Compression level</translation>
    </message>
    <message>
        <source>快速压缩</source>
        <translation>Fast</translation>
    </message>
    <message>
        <source>平均节省/速度</source>
        <translation>Balanced savings and speed</translation>
    </message>
    <message>
        <source>高压缩(慢)</source>
        <translation>High compression (slow)</translation>
    </message>
    <message>
        <source>极度压缩(非常慢)</source>
        <translation>Maximum compression (very slow)</translation>
    </message>
    <message>
        <source>基线 - 最快的编码，快速解码</source>
        <translation>Baseline - fastest encoding, fast decoding</translation>
    </message>
    <message>
        <source>基线 - 快速编码和解码</source>
        <translation>Baseline - fast encoding and decoding</translation>
    </message>
    <message>
        <source>渐进 - 快速编码，缓慢解码</source>
        <translation>Progressive - fast encoding, slower decoding</translation>
    </message>
    <message>
        <source>最好节省 - 慢编码和解码</source>
        <translation>Best savings - slow encoding and decoding</translation>
    </message>
    <message>
        <source>PNG :</source>
        <translation>PNG:</translation>
    </message>
    <message>
        <source>JPEG :</source>
        <translation>JPEG:</translation>
    </message>
    <message>
        <source>压缩类型</source>
        <translation>Compression type</translation>
    </message>
    <message>
        <source>有损 - 自动压缩</source>
        <translation>Lossy - automatic</translation>
    </message>
    <message>
        <source>无损压缩</source>
        <translation>Lossless</translation>
    </message>
    <message>
        <source>品质因数 :</source>
        <translation>Quality:</translation>
    </message>
    <message>
        <source>转换图像数据为 sRGB</source>
        <translation>Convert image data to sRGB</translation>
    </message>
    <message>
        <source>保留 ICC 颜色配置文件</source>
        <translation>Keep the ICC colour profile</translation>
    </message>
    <message>
        <source>删除 ICC 颜色配置文件</source>
        <translation>Remove the ICC colour profile</translation>
    </message>
    <message>
        <source>颜色配置 :</source>
        <translation>Colour profile:</translation>
    </message>
    <message>
        <source>JPEG 自动旋转(方向)</source>
        <translation>Rotate JPEGs by their orientation</translation>
    </message>
    <message>
        <source>保持所有的颜色，即使是透明的</source>
        <translation>Keep colours of transparent pixels</translation>
    </message>
    <message>
        <source>方法 :</source>
        <translation>Method:</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>保存所有元数据</source>
        <translation>Keep all metadata</translation>
    </message>
    <message>
        <source>调整大小</source>
        <translation>Resize</translation>
    </message>
    <message>
        <source>限制最大宽度/高度(调整大小)为 :</source>
        <translation>Limit width and height to:</translation>
    </message>
    <message>
        <source>%1 像素</source>
        <translation>%1 pixels</translation>
    </message>
    <message>
        <source>保持比例</source>
        <translation>Keep proportions</translation>
    </message>
    <message>
        <source>处理方式</source>
        <translation>Processing</translation>
    </message>
    <message>
        <source>利用所有可用资源</source>
        <translation>Use all available resources</translation>
    </message>
    <message>
        <source>有限 - 但仍然优先考虑</source>
        <translation>Limited, still with priority</translation>
    </message>
    <message>
        <source>资源高于处理速度</source>
        <translation>Resources before speed</translation>
    </message>
    <message>
        <source>保留大部分资源</source>
        <translation>Leave most resources free</translation>
    </message>
    <message>
        <source>后台运行</source>
        <translation>In the background</translation>
    </message>
    <message>
        <source>等待 - 不要自动处理</source>
        <translation>Wait - do not process automatically</translation>
    </message>
    <message>
        <source>优化文件并等待完成</source>
        <translation>Optimize files and wait</translation>
    </message>
    <message>
        <source>优化文件并在完成后关闭</source>
        <translation>Optimize files, then close</translation>
    </message>
    <message>
        <source>资源使用情况 :</source>
        <translation>Resources:</translation>
    </message>
    <message>
        <source>自动运行文件 :</source>
        <translation>Auto-run:</translation>
    </message>
</context>
</TS>
