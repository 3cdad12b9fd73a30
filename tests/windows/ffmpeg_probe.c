/* Lists what the FFmpeg DLLs beside it hold, one item a line:
 *   license LGPL version 2.1 or later
 *   decoder h264
 *   parser h264
 *   demuxer mov
 *   demuxer mp4
 * so that the Windows tests can check that the libraries load and have what
 * glowreel-frames needs. */
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  printf("license %s\n", avutil_license());
  printf("license %s\n", avcodec_license());
  printf("license %s\n", avformat_license());
  printf("license %s\n", swscale_license());
  void *at = NULL;
  const AVCodec *codec;
  while ((codec = av_codec_iterate(&at)))
    if (av_codec_is_decoder(codec)) printf("decoder %s\n", codec->name);
  at = NULL;
  const AVCodecParser *parser;
  while ((parser = av_parser_iterate(&at)))
    for (int i = 0; i < 7 && parser->codec_ids[i]; ++i) printf("parser %s\n", avcodec_get_name(parser->codec_ids[i]));
  at = NULL;
  const AVInputFormat *format;
  while ((format = av_demuxer_iterate(&at))) /* "mov,mp4,...": a line each */
    for (const char *name = format->name; *name;) {
      const int length = (int)strcspn(name, ",");
      printf("demuxer %.*s\n", length, name);
      name += length + (name[length] == ',');
    }
  return 0;
}
