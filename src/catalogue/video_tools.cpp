// The video jobs.
#include "catalogue/tables.h"
#include "payload/video.h"

namespace orvane::catalogue {
namespace {

// The nested schemas of "create_video", listed to the client as written here.
constexpr const char* kPersonProperties = R"({
  "id": {"type": "string", "description": "数字人唯一标识"},
  "x": {"type": "number", "default": 0, "description": "数字人X坐标，推荐为0"},
  "y": {"type": "number", "default": 480, "description": "数字人Y坐标，推荐为480"},
  "width": {"type": "number", "default": 1080, "description": "数字人宽度，推荐为1080"},
  "height": {"type": "number", "default": 1920, "description": "数字人高度，推荐为1920"},
  "drive_mode": {"type": "string",
                 "description": "驱动模式。支持正常顺序驱动，和随机帧动作驱动random。默认正常顺序驱动"},
  "figure_type": {"type": "string", "description": "数字人类型。若使用公共数字人必需传该参数。"},
  "backway": {"type": "number",
              "description": "指定数字人驱动到素材末尾的播放顺序，1正放，2倒放"},
  "is_rgba_mode": {"type": "boolean", "description": "是否驱动四通道webm视频"}
})";

constexpr const char* kAudioProperties = R"({
  "tts": {
    "type": "object",
    "description": "TTS配置",
    "properties": {
      "text": {"type": "array", "items": {"type": "string"},
               "description": "TTS文本，字符串数组，所有内容放到一个字符串上面。使用标点符号分割就行，不用分多个字符串"},
      "speed": {"type": "number", "default": 1, "minimum": 0.5, "maximum": 2,
                "description": "TTS语速"},
      "audio_man": {"type": "string", "description": "音频人声标识"}
    },
    "required": ["text", "speed", "audio_man"]
  },
  "wav_url": {"type": "string", "description": "音频文件URL"},
  "type": {"type": "string", "default": "tts", "enum": ["tts", "audio"],
           "description": "音频类型，必填参数"},
  "volume": {"type": "number", "default": 100, "minimum": 1, "maximum": 100,
             "description": "音频音量，必填参数"},
  "language": {"type": "string", "description": "音频语言，默认为cn"}
})";

constexpr const char* kBackgroundProperties = R"({
  "src_url": {"type": "string", "description": "背景图片URL"},
  "x": {"type": "number", "default": 0, "description": "背景X坐标"},
  "y": {"type": "number", "default": 0, "description": "背景Y坐标"},
  "width": {"type": "number", "default": 1080, "description": "背景宽度"},
  "height": {"type": "number", "default": 1920, "description": "背景高度"}
})";

constexpr const char* kSubtitleProperties = R"({
  "x": {"type": "number", "default": 31, "description": "字幕X坐标"},
  "y": {"type": "number", "default": 1521, "description": "字幕Y坐标"},
  "show": {"type": "boolean", "description": "是否显示字幕"},
  "width": {"type": "number", "default": 1000, "description": "字幕宽度"},
  "height": {"type": "number", "default": 200, "description": "字幕高度"},
  "font_size": {"type": "number", "default": 64, "description": "字幕字体大小"},
  "color": {"type": "string", "description": "字幕颜色"},
  "font_id": {"type": "string", "description": "字幕字体ID"},
  "stroke_color": {"type": "string", "description": "字幕描边颜色"},
  "stroke_width": {"type": "number", "default": 7, "description": "字幕描边宽度"}
})";

}  // namespace

const std::vector<ToolRow>& VideoTools() {
  static const std::vector<ToolRow> rows = {
      {"create_video",
       "Create video task",
       Effect::kCreate,
       "创建合成视频任务",
       {
           Required(Object("person", "数字人配置", kPersonProperties,
                           {"id", "x", "y", "width", "height"})),
           Required(Object("audio", "音频配置", kAudioProperties)),
           String("bg_color", "背景颜色，例：#EDEDED"),
           Object("bg", "背景配置", kBackgroundProperties),
           Object("subtitle_config", "字幕配置", kSubtitleProperties),
           Required(Number("screen_width", "屏幕宽度", 1080)),
           Required(Number("screen_height", "屏幕高度", 1920)),
       },
       {http::Method::kPost, "/open/v1/create_video", Args::kJsonBody, &json::kStringShape}},
      {"delete_video",
       "Delete video",
       Effect::kDelete,
       "删除合成视频",
       {
           Required(String("id", "视频唯一标识")),
       },
       {http::Method::kPost, "/open/v1/delete_video", Args::kJsonBody, &json::kStringShape}},
      {"video",
       "Video",
       Effect::kRead,
       "获取合成视频详情",
       {
           Required(String("id", "视频唯一标识")),
       },
       {http::Method::kGet, "/open/v1/video", Args::kQuery, &payload::VideoData}},
      {"video_list",
       "Videos",
       Effect::kRead,
       "获取合成视频列表",
       {
           Number("page", "页码", 1),
           Number("page_size", "每页数量", 10),
       },
       {http::Method::kPost, "/open/v1/video_list", Args::kJsonBody, &payload::VideoListData}},
  };
  return rows;
}

}  // namespace orvane::catalogue
