#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

namespace Nuvex {

// A small directed graph with a depth-first topological sort: every node comes after all nodes
// it points to. Used with component names, an edge leading from a component to a component it
// depends on. A node that is only ever the target of an edge is still visited and placed.
template <typename T>
class Graph
{
public:
    Graph() = default;

    void addNode(const T &node) { m_edgeTable[node] = QSet<T>(); }
    void addEdge(const T &source, const T &target) { m_edgeTable[source].insert(target); }
    void addEdges(const T &source, const QList<T> &targets)
    {
        for (const T &target : targets)
            addEdge(source, target);
    }

    QList<T> nodes() const { return m_edgeTable.keys(); }
    QList<T> edges(const T &node) const { return m_edgeTable.value(node).values(); }

    // Incomplete after a cycle; hasCycle() and cycle() tell then.
    QList<T> sort()
    {
        m_cycleFound = false;
        m_cycleNodes = qMakePair(T(), T());
        QSet<T> visited;
        QList<T> result;
        QSet<T> placed;
        const QList<T> all = nodes();
        for (const T &node : all)
            visit(node, visited, placed, result);
        return result;
    }

    bool hasCycle() const { return m_cycleFound; }
    // The node whose visit began last before the cycle was found, and the node met again.
    QPair<T, T> cycle() const { return m_cycleNodes; }

private:
    // One recursion level per dependency step; dependency chains are short.
    void visit(const T &node, QSet<T> &visited, QSet<T> &placed, QList<T> &result)
    {
        if (m_cycleFound)
            return;
        if (visited.contains(node)) {
            if (!placed.contains(node)) {
                m_cycleFound = true;
                m_cycleNodes.second = node;
            }
            return;
        }
        visited.insert(node);
        m_cycleNodes.first = node;
        const QList<T> targets = edges(node);
        for (const T &target : targets)
            visit(target, visited, placed, result);
        result.append(node);
        placed.insert(node);
    }

    bool m_cycleFound = false;
    QHash<T, QSet<T>> m_edgeTable;
    QPair<T, T> m_cycleNodes;
};

} // namespace Nuvex
