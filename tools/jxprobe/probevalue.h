#pragma once
// One-line text forms of protocol payloads, for the probe's command line,
// its standard input and its output. A value is "kind:text":
//
//   none                    no value (the invalid variant)
//   bool:true | bool:false
//   int:-3                  signed 32-bit
//   double:0.5
//   string:"json text" | string:raw text | string:null
//   strings:["Hide","Ch 1"]
//   list:[1,2.5,"a",true]   integral numbers become ints
//   bytes:BASE64 | bytes:null
//   rect:x,y,w,h  size:w,h  point:x,y
//   color:#rrggbb | color:#aarrggbb | color:r,g,b[,a] | color:invalid
//   pixmap:WxH | pixmap:null
//
// The probe prints received payloads in the same forms, so a printed line
// can be sent back as it is; payloads without a form print as
// variant:<type name>:<text>, byte arrays above 1 MiB as
// bytes:#<size>:sha256:<hex>.
#include <QString>
#include <QVariant>

namespace ProbeValue {

// Parses one value text; on failure returns false and says why in *error.
bool parse(const QString &text, QVariant *value, QString *error);

// The text form of a payload, on one line.
QString format(const QVariant &value);

// "IMAGE_FILE" payloads print as file:{"name":...,"size":...,"sha256":...}.
QString formatImageFile(const QByteArray &blob);

} // namespace ProbeValue
