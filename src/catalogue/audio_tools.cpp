// The text-to-speech tasks.
#include "catalogue/tables.h"
#include "payload/audio.h"

namespace orvane::catalogue {

const std::vector<ToolRow>& AudioTools() {
  static const std::vector<ToolRow> rows = {
      {"create_audio_task",
       "Create speech audio task",
       Effect::kCreate,
       "创建合成音频任务",
       {
           Required(String("audio_man", "音频人声标识")),
           Required(Number("speed", "音频播放速度", 1)),
           Number("pitch", "音频音调", 1),
           Required(Object("text", "合成的文本内容",
                           R"({"text": {"type": "string", "description": "合成的文本内容"}})")),
           Number("volume", "音频音量", 100),
           Number("font_size", "字体大小", 64),
           Number("width", "字幕宽度", 1000),
           Number("height", "字幕高度", 90),
       },
       {http::Method::kPost, "/open/v1/create_audio_task", Args::kJsonBody,
        &payload::CreateAudioTaskData}},
      {"get_audio_task_state",
       "Speech audio task state",
       Effect::kRead,
       "获取合成音频任务状态",
       {
           Required(String("task_id", "音频合成任务的唯一标识")),
       },
       {http::Method::kPost, "/open/v1/audio_task_state", Args::kJsonBody,
        &payload::AudioTaskState}},
  };
  return rows;
}

}  // namespace orvane::catalogue
