#include "lmu/lmu_file_read_queue.h"

LMUFileReadQueue::LMUFileReadQueue(QObject* parent)
    : QObject(parent)
{
}
