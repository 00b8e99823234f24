#include "app/uAppIcon.h"

#include <QImage>
#include <QPixmap>

namespace zam {

QIcon AppIcon() {
    QIcon icon;
    for (int i = 0; i < kAppIconSizes; ++i) {
        const TIconPixels& pixels = kAppIconPixels[i];
        // The image only borrows the pixels; the pixmap takes a copy of its own.
        const QImage image(reinterpret_cast<const uchar*>(pixels.Pixels), pixels.Size, pixels.Size,
                           pixels.Size * 4, QImage::Format_ARGB32_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace zam
